#include "platform/listings/listing_wire.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos.h"
#include "testing/host_listing.h"
#include "testing/temp_dir.h"

namespace plenzor::platform {
namespace {

// Everything of an entry that the walk and the scan read.
std::string Describe(const HostListing& listing) {
  std::string text = listing.host_dir + " " +
                     std::to_string(listing.identity.device) + ":" +
                     std::to_string(listing.identity.inode) + " e" +
                     std::to_string(listing.error) + "\n";
  for (const HostEntry& e : listing.entries) {
    text += std::string(e.host_name()) + "|" + std::string(e.dos_name()) + "|" +
            std::to_string(e.size) + "|" + std::to_string(e.identity.device) +
            ":" + std::to_string(e.identity.inode) + "|" +
            std::to_string(e.uid) + "|" + std::to_string(e.stamp) + "|" +
            std::to_string(e.links) + "|" + std::to_string(e.attribute) + "|" +
            std::to_string(listing.Blocks(e)) + "\n";
  }
  return text;
}

TEST(ListingWireTest, AListingReadBackIsTheListingWithItsDevicesRenumbered) {
  testing::TempDir dir;
  dir.MakeFile("plain", "abc");
  dir.MakeFile("two", "12345");
  ASSERT_EQ(::link(dir.Path("two").c_str(), dir.Path("link").c_str()), 0);
  dir.MakeDir("sub");
  dir.MakeSymlink("plain", "points");
  dir.MakeFile("esc\x01\xff name", "x");  // a name with a DOS form of its own
  // Blocks far from what the size fills: 32 MiB allocated past its end.
  dir.MakeFile("preallocated", "");
  {
    const int fd = ::open(dir.Path("preallocated").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 32 << 20), 0);
    ::close(fd);
  }
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  const auto listing =
      testing::ListHostPath(dir.path(), testing::DeviceOf(dir.path()));
  ASSERT_EQ(listing->error, 0);
  ASSERT_EQ(listing->entries.size(), 8u);

  std::string bytes;
  AppendListing(*listing, bytes);
  const uint64_t here = listing->identity.device;
  // Read where the volume's device is numbered here + 1: every identity on
  // it is renumbered, the host path is the reader's.
  const auto read = ReadListing(bytes, dir.path(), {here, here + 1});
  ASSERT_NE(read, nullptr);
  std::string expected = Describe(*listing);
  std::string got = Describe(*read);
  const std::string old_device = std::to_string(here) + ":";
  const std::string new_device = std::to_string(here + 1) + ":";
  for (size_t at = 0; (at = expected.find(old_device, at)) != expected.npos;) {
    expected.replace(at, old_device.size(), new_device);
    at += new_device.size();
  }
  EXPECT_EQ(got, expected);
  // Its sub-directories are found where it is read, for the walk's search.
  EXPECT_EQ(read->SubDirectories(), listing->SubDirectories());
  // The DOS form is made again where it is read.
  EXPECT_TRUE(std::any_of(
      read->entries.begin(), read->entries.end(),
      [](const HostEntry& e) { return e.dos_name() != e.host_name(); }));
}

TEST(ListingWireTest, BytesThatAreNoWholeListingInOrderAreRefused) {
  testing::TempDir dir;
  dir.MakeFile("a", "1");
  dir.MakeFile("b", "2");
  const auto listing = testing::ListHostPath(dir.path(), 0);
  std::string bytes;
  AppendListing(*listing, bytes);
  ASSERT_NE(ReadListing(bytes, "/x", {}), nullptr);

  // Cut short anywhere, or with bytes after it.
  for (size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_EQ(ReadListing(bytes.substr(0, size), "/x", {}), nullptr) << size;
  }
  EXPECT_EQ(ReadListing(bytes + "z", "/x", {}), nullptr);
  // Names out of order, or not a directory entry's: the first name's
  // byte ("a") turned into "c", "/" and NUL.
  // (The first name comes after the byte-order mark, the directory's
  // device and inode, its error, the count and the name's size.)
  const size_t first_name = 4 + 8 + 8 + 4 + 8 + 2;
  ASSERT_EQ(bytes[first_name], 'a');
  for (char bad : {'c', '/', '\0'}) {
    std::string changed = bytes;
    changed[first_name] = bad;
    EXPECT_EQ(ReadListing(changed, "/x", {}), nullptr) << int{bad};
  }
  // "." and "..", which no listing holds ("..." is a name like any).
  for (const auto& [name, taken] :
       {std::pair{".", false}, std::pair{"..", false},
        std::pair{"...", true}}) {
    HostListing by_hand;
    by_hand.Add(name).attribute = kAttrDirectory;
    std::string dotted;
    AppendListing(by_hand, dotted);
    EXPECT_EQ(ReadListing(dotted, "/x", {}) != nullptr, taken) << name;
  }
  // A count of entries the bytes cannot hold reserves nothing for them.
  std::string huge = bytes.substr(0, 4 + 8 + 8 + 4);
  AppendValue(huge, ~uint64_t{0});
  EXPECT_EQ(ReadListing(huge, "/x", {}), nullptr);
}

TEST(ListingWireTest, ListingsDifferWhenAnythingSentOfThemDiffers) {
  testing::TempDir dir;
  dir.MakeFile("a", "1");
  dir.MakeFile("b", "22");
  std::string bytes;
  AppendListing(*testing::ListHostPath(dir.path(), 0), bytes);
  const auto listing = ReadListing(bytes, "/x", {});
  ASSERT_NE(listing, nullptr);
  // Where the listing is known is not sent.
  EXPECT_TRUE(SameListing(*listing, *ReadListing(bytes, "/elsewhere", {})));
  const std::vector<std::pair<const char*, std::function<void(HostListing&)>>>
      changes = {
          {"directory", [](HostListing& l) { l.identity.inode += 1; }},
          {"error", [](HostListing& l) { l.error = 5; }},
          {"entries", [](HostListing& l) { l.entries.pop_back(); }},
          {"size", [](HostListing& l) { l.entries[1].size += 1; }},
          {"device", [](HostListing& l) { l.entries[1].identity.device += 1; }},
          {"inode", [](HostListing& l) { l.entries[1].identity.inode += 1; }},
          {"owner", [](HostListing& l) { l.entries[1].uid += 1; }},
          {"stamp", [](HostListing& l) { l.entries[1].stamp += 1; }},
          {"links", [](HostListing& l) { l.entries[1].links += 1; }},
          {"attribute", [](HostListing& l) { l.entries[1].attribute ^= 1; }},
          {"blocks",
           [](HostListing& l) {
             HostListing::SetBlocks(l.entries[1], l.Blocks(l.entries[1]) + 8);
           }},
      };
  for (const auto& [what, change] : changes) {
    auto changed = ReadListing(bytes, "/x", {});
    change(*changed);
    EXPECT_FALSE(SameListing(*listing, *changed)) << what;
    EXPECT_FALSE(SameListing(*changed, *listing)) << what;
  }
  // A name: "b" renamed "c", all else the same.
  ASSERT_EQ(std::rename(dir.Path("b").c_str(), dir.Path("c").c_str()), 0);
  EXPECT_FALSE(SameListing(*listing, *testing::ListHostPath(dir.path(), 0)));
}

}  // namespace
}  // namespace plenzor::platform
