/*
 * Answers Find First and Find Next style searches from a host listing already in memory. Start or
 * StartSingle replaces the search's state, and each call of Next then gives one match and
 * remembers where to go on. PickSubDirectories keeps no state: it goes straight to the listing's
 * sub-directories.
 */
#include "platform/dos_host/directory_search.h"

#include "platform/dos.h"
#include "platform/dos_host/host_drives.h"
#include "platform/dos_path.h"

namespace plenzor::platform {

void PickSubDirectories(const HostListing& listing, std::string_view pattern,
                        uint8_t attributes, std::vector<std::string>& names) {
  // One test of the plain directory attribute serves the whole list; when it fails, names is left
  // as it was.
  if (!AttributeSelected(kAttrDirectory, attributes)) return;
  const bool every_name = MatchesEveryName(pattern);
  for (const uint32_t at : listing.SubDirectories()) {
    const std::string_view name = listing.entries[at].dos_name();
    if (every_name || MatchesPattern(pattern, name)) names.emplace_back(name);
  }
}

void DirectorySearch::Start(std::shared_ptr<const HostListing> listing,
                            std::string pattern, uint8_t attributes) {
  // Puts position_ back to 0, so the new listing is read from its first entry.
  Clear();
  listing_ = std::move(listing);
  pattern_ = std::move(pattern);
  every_name_ = MatchesEveryName(pattern_);
  attributes_ = attributes;
}

void DirectorySearch::StartSingle(std::string dos_name, uint8_t attribute,
                                  uint8_t attributes) {
  Clear();
  attributes_ = attributes;
  single_pending_ = true;
  single_name_ = std::move(dos_name);
  single_attribute_ = attribute;
}

void DirectorySearch::Clear() {
  listing_.reset();
  pattern_.clear();
  position_ = 0;
  single_pending_ = false;
}

DosError DirectorySearch::Next(std::string& name) {
  if (single_pending_) {
    // Used up before the attribute test, so an entry that is not selected ends the search too:
    // with no listing held, the next call gives kNoMoreFiles.
    single_pending_ = false;
    if (!AttributeSelected(single_attribute_, attributes_)) {
      return DosError::kNoMoreFiles;
    }
    name = single_name_;
    last_attribute_ = single_attribute_;
    return DosError::kNone;
  }
  if (listing_ == nullptr) return DosError::kNoMoreFiles;
  const auto& entries = listing_->entries;
  while (position_ < entries.size()) {
    // Steps past the entry before testing it, so that the next call resumes after a match: one at
    // index 3 leaves position_ at 4.
    const HostEntry& entry = entries[position_++];
    if (AttributeSelected(entry.attribute, attributes_) &&
        (every_name_ || MatchesPattern(pattern_, entry.dos_name()))) {
      name.assign(entry.dos_name());  // into name's own room
      last_attribute_ = entry.attribute;
      return DosError::kNone;
    }
  }
  listing_.reset();  // done: let the listing go
  return DosError::kNoMoreFiles;
}

}  // namespace plenzor::platform
