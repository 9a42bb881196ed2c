/*
 * Turns a directory listing into a flat run of bytes and back, and compares two listings field by
 * field. AppendListing writes a header and then the entries one after another; ReadListing takes
 * the same fields in the same order through Reader, so a change to one must be matched in the
 * other. The input is checked as it is read, and a failed check drops the half-built listing and
 * returns nullptr.
 */
#include "platform/listings/listing_wire.h"

#include <vector>

namespace plenzor::platform {

namespace {

// Written in the machine's own order: a reader of the opposite order sees 0x04030201 and refuses
// the message.
constexpr uint32_t kByteOrderMark = 0x01020304;

// Reads values from the front of the bytes; false once any did not fit.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  template <typename T>
  bool Get(T& value) {
    return TakeValue(rest_, value);
  }
  // The text is a view into the bytes being read, not a copy, so it holds only as long as they do.
  // When too few bytes are left, nothing is consumed.
  bool Get(size_t size, std::string_view& text) {
    if (rest_.size() < size) return false;
    text = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return true;
  }
  bool AtEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

}  // namespace

void AppendListing(const HostListing& listing, std::string& out) {
  AppendValue(out, kByteOrderMark);
  AppendValue(out, listing.identity.device);
  AppendValue(out, listing.identity.inode);
  AppendValue(out, static_cast<int32_t>(listing.error));
  AppendValue(out, static_cast<uint64_t>(listing.entries.size()));
  for (const HostEntry& entry : listing.entries) {
    const std::string_view name = entry.host_name();
    AppendValue(out, static_cast<uint16_t>(name.size()));
    out.append(name);
    AppendValue(out, entry.size);
    AppendValue(out, entry.identity.device);
    AppendValue(out, entry.identity.inode);
    AppendValue(out, entry.uid);
    AppendValue(out, entry.stamp);
    AppendValue(out, entry.links);
    AppendValue(out, entry.attribute);
    // Asked of the listing, not the entry, because a count that SetBlocks cannot fit in an entry
    // is kept by the listing.
    AppendValue(out, listing.Blocks(entry));
  }
}

std::unique_ptr<HostListing> ReadListing(std::string_view bytes,
                                         const std::string& host_dir,
                                         const DeviceRenumbering& renumber) {
  Reader in(bytes);
  uint32_t mark = 0;
  int32_t error = 0;
  uint64_t count = 0;
  auto listing = std::make_unique<HostListing>();
  if (!in.Get(mark) || mark != kByteOrderMark ||
      !in.Get(listing->identity.device) || !in.Get(listing->identity.inode) ||
      !in.Get(error) || !in.Get(count)) {
    return nullptr;
  }
  listing->host_dir = host_dir;
  listing->error = error;
  listing->identity.device = renumber(listing->identity.device);
  // Each entry takes at least its fixed fields: a count past what the bytes
  // can hold is refused before anything is reserved for it.
  constexpr size_t kFixed = 2 + 8 + 8 + 8 + 4 + 4 + 2 + 1 + 8;
  // kFixed adds up to 45, so 100 bytes allow a count of at most 2. Dividing avoids the overflow
  // that count * kFixed could have. The header's bytes are included, so the bound is loose, and
  // the reads below catch what still falls short.
  if (count > bytes.size() / kFixed) return nullptr;
  listing->entries.reserve(count);
  std::vector<HostListing::FarBlocks> far;
  for (uint64_t i = 0; i < count; ++i) {
    uint16_t size = 0;
    std::string_view name;
    // Runs before Add, while back() is still the previous entry. The strict comparison refuses
    // duplicates too: "a" then "a" fails, "a" then "b" passes.
    if (!in.Get(size) || size == 0 || size > HostListing::kLongestName ||
        !in.Get(size, name) || name.find('\0') != name.npos ||
        name.find('/') != name.npos || name == "." || name == ".." ||
        (i > 0 && !(listing->entries.back().host_name() < name))) {
      // Not a name of a directory entry, or out of the listing's order.
      return nullptr;
    }
    HostEntry& entry = listing->Add(name);
    if (!in.Get(entry.size) || !in.Get(entry.identity.device) ||
        !in.Get(entry.identity.inode) || !in.Get(entry.uid) ||
        !in.Get(entry.stamp) || !in.Get(entry.links) ||
        !in.Get(entry.attribute)) {
      return nullptr;
    }
    entry.identity.device = renumber(entry.identity.device);
    uint64_t blocks = 0;
    if (!in.Get(blocks)) return nullptr;
    if (!HostListing::SetBlocks(entry, blocks)) {
      // The identity kept here is the renumbered one, so the renumbering above has to come first.
      far.push_back({entry.identity, blocks});
    }
  }
  if (!in.AtEnd()) return nullptr;
  listing->KeepFarBlocks(far);
  listing->FindSubDirectories();
  return listing;
}

// Entries are compared by position, and devices as they stand: listings from two machines match
// only after renumbering.
bool SameListing(const HostListing& a, const HostListing& b) {
  if (!(a.identity == b.identity) || a.error != b.error ||
      a.entries.size() != b.entries.size()) {
    return false;
  }
  for (size_t i = 0; i < a.entries.size(); ++i) {
    const HostEntry& x = a.entries[i];
    const HostEntry& y = b.entries[i];
    if (x.host_name() != y.host_name() || x.size != y.size ||
        !(x.identity == y.identity) || x.uid != y.uid || x.stamp != y.stamp ||
        x.links != y.links || x.attribute != y.attribute ||
        a.Blocks(x) != b.Blocks(y)) {
      return false;
    }
  }
  return true;
}

}  // namespace plenzor::platform
