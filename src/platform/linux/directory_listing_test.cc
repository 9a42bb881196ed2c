#include "platform/linux/directory_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos.h"
#include "platform/linux/unique_fd.h"
#include "platform/name_escape.h"
#include "testing/host_listing.h"
#include "testing/temp_dir.h"

namespace plenzor::platform {
namespace {

using testing::DeviceOf;
using testing::HostNames;

const HostEntry* Find(const HostListing& listing, const std::string& name) {
  for (const HostEntry& entry : listing.entries) {
    if (entry.host_name() == name) return &entry;
  }
  return nullptr;
}

// In byte order of the host names, whatever their escaped DOS names are
// (a% is a%25 and a:b a%3Ab: by those, a0 would come last).
TEST(ListHostDirectoryTest, ByteOrderWithDotNamesAndEscapedDosNames) {
  testing::TempDir temp;
  for (const char* name : {"b", "B", "a", ".profile", "_x", "\xC3\xA9", "a\nb",
                           "Z", "a0", "a:b", "a%"}) {
    temp.MakeFile(name);
  }
  const auto listing =
      testing::ListHostPath(temp.path(), DeviceOf(temp.path()));
  ASSERT_EQ(listing->error, 0);
  EXPECT_EQ(listing->host_dir, temp.path());
  EXPECT_EQ(HostNames(*listing),
            (std::vector<std::string>{".profile", "B", "Z", "_x", "a", "a\nb",
                                      "a%", "a0", "a:b", "b", "\xC3\xA9"}));
  const HostEntry* control = Find(*listing, "a\nb");
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->dos_name(), "a%0Ab");
  EXPECT_EQ(Find(*listing, ".profile")->attribute, kAttrArchive);
}

// Names alike in their first eight bytes or more, ending there or just
// before or after, and bytes from 80h up (which order after the others):
// the same order as comparing the whole names byte by byte, in a small
// directory and in one of a few hundred entries.
TEST(ListHostDirectoryTest, ByteOrderOfNamesAlikeInTheirFirstBytes) {
  // The names alone, then with more: keys on the stack, on the heap, and
  // so many that the entries are sorted in place.
  for (const int numbered : {0, 300, 4200}) {
    testing::TempDir temp;
    std::vector<std::string> names;
    for (const char* stem :
         {"", "a", "abcdefg", "abcdefgh", "abcdefghi", "abcdefgh\xFF"}) {
      for (const char* tail : {"", "\x01", "0", "h", "~", "\xC3\xA9", "hh"}) {
        const std::string name = std::string(stem) + tail;
        if (!name.empty() &&
            std::find(names.begin(), names.end(), name) == names.end()) {
          names.push_back(name);
        }
      }
    }
    for (int i = 0; i < numbered; ++i) {
      names.push_back("abcdefgh." + std::to_string(i * 7919 % numbered));
    }
    for (const std::string& name : names) temp.MakeFile(name);
    std::sort(names.begin(), names.end());
    const auto listing =
        testing::ListHostPath(temp.path(), DeviceOf(temp.path()));
    ASSERT_EQ(listing->error, 0);
    EXPECT_EQ(HostNames(*listing), names) << numbered;
    // Each entry moved with its own stat.
    for (const HostEntry& entry : listing->entries) {
      struct stat st;
      ASSERT_EQ(lstat(temp.Path(std::string(entry.host_name())).c_str(), &st),
                0);
      EXPECT_EQ(entry.identity.inode, st.st_ino) << entry.host_name();
    }
  }
}

TEST(ListHostDirectoryTest, SubDirectoriesAreThePlainDirectoriesInOrder) {
  // Directories among files, a link to a directory (a file entry) and a
  // FIFO: only the directories, at their places in the sorted listing.
  testing::TempDir temp;
  for (const char* name : {"b", "A", "c\nd"}) temp.MakeDir(name);
  for (const char* name : {"a", "B.txt", "d"}) temp.MakeFile(name);
  temp.MakeSymlink("b", "blink");
  ASSERT_EQ(::mkfifo(temp.Path("fifo").c_str(), 0600), 0);
  const auto listing =
      testing::ListHostPath(temp.path(), DeviceOf(temp.path()));
  ASSERT_EQ(listing->error, 0);
  std::vector<std::string> found;
  for (const uint32_t at : listing->SubDirectories()) {
    found.emplace_back(listing->entries.at(at).host_name());
  }
  EXPECT_EQ(found, (std::vector<std::string>{"A", "b", "c\nd"}));
}

TEST(ListHostDirectoryTest, SubDirectoriesAreToldBeforeTheRestIsRead) {
  // The directories are told first, by their own statx and in name order,
  // while the files are not read yet. Of those, one removed meanwhile is
  // left out, and one replaced by a directory is listed as one (though not
  // told): the listing is then the same as one made without telling
  // anyone.
  testing::TempDir temp;
  for (const char* name : {"b", "A", "c\nd"}) temp.MakeDir(name);
  for (const char* name : {"a", "B.txt", "gone", "z"})
    temp.MakeFile(name, "xyz");
  temp.MakeSymlink("b", "blink");
  const dev_t device = DeviceOf(temp.path());
  const UniqueFd fd(open(temp.path().c_str(), O_RDONLY | O_DIRECTORY));
  struct stat own;
  ASSERT_EQ(fstat(fd.get(), &own), 0);
  HostListing listing;
  std::vector<std::string> told;
  int calls = 0;
  ListOwnDirectory(
      fd.get(), own, device, 1, listing,
      [&](const HostListing& made, std::span<const uint32_t> places) {
        ++calls;
        for (const uint32_t at : places) {
          const HostEntry& entry = made.entries.at(at);
          told.emplace_back(entry.host_name());
          struct stat st;
          EXPECT_EQ(lstat(temp.Path(told.back()).c_str(), &st), 0);
          EXPECT_EQ(entry.identity, IdentityOf(st)) << told.back();
        }
        const HostEntry* z = Find(made, "z");
        ASSERT_NE(z, nullptr);
        EXPECT_EQ(z->size, 0u) << "z was read before the directories were told";
        ASSERT_EQ(unlink(temp.Path("gone").c_str()), 0);
        ASSERT_EQ(unlink(temp.Path("z").c_str()), 0);
        temp.MakeDir("z");
      });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(told, (std::vector<std::string>{"A", "b", "c\nd"}));
  ASSERT_EQ(listing.error, 0);
  const auto fresh = testing::ListHostPath(temp.path(), device);
  EXPECT_EQ(HostNames(listing), HostNames(*fresh));
  EXPECT_EQ(Find(listing, "gone"), nullptr);
  for (const HostEntry& entry : fresh->entries) {
    const HostEntry* same = Find(listing, std::string(entry.host_name()));
    ASSERT_NE(same, nullptr) << entry.host_name();
    EXPECT_EQ(same->attribute, entry.attribute) << entry.host_name();
    EXPECT_EQ(same->size, entry.size) << entry.host_name();
    EXPECT_EQ(same->identity, entry.identity) << entry.host_name();
  }
  EXPECT_EQ(listing.SubDirectories(), fresh->SubDirectories());
  EXPECT_EQ(Find(listing, "z")->attribute, kAttrDirectory);
}

TEST(ListHostDirectoryTest, AttributesSizeAndOwner) {
  testing::TempDir temp;
  temp.MakeDir("dir");
  temp.MakeFile("file", "12345");
  temp.MakeSymlink("dir", "link_to_dir");
  temp.MakeSymlink("nowhere", "dangling");
  ASSERT_EQ(mkfifo(temp.Path("fifo").c_str(), 0644), 0);

  const auto listing =
      testing::ListHostPath(temp.path(), DeviceOf(temp.path()));
  ASSERT_EQ(listing->error, 0);
  ASSERT_EQ(listing->entries.size(), 5u);
  const struct {
    const char* name;
    uint8_t attribute;
  } expected[] = {
      {"dir", kAttrDirectory},
      {"file", kAttrArchive},
      {"link_to_dir", kAttrArchive},
      {"dangling", kAttrArchive},
      {"fifo", static_cast<uint8_t>(kAttrArchive | kAttrSystem)},
  };
  for (const auto& e : expected) {
    const HostEntry* entry = Find(*listing, e.name);
    ASSERT_NE(entry, nullptr) << e.name;
    EXPECT_EQ(entry->attribute, e.attribute) << e.name;
  }
  struct stat st;
  ASSERT_EQ(lstat(temp.Path("file").c_str(), &st), 0);
  const HostEntry* file = Find(*listing, "file");
  EXPECT_EQ(file->size, 5u);
  EXPECT_EQ(file->uid, st.st_uid);
  // The link's own size, not its target's.
  EXPECT_EQ(Find(*listing, "link_to_dir")->size, 3u);
}

// Which file a device and inode is: by the birth time alone where the file
// system gives it; else by the change time and the link count.
TEST(BirthStampTest, BirthTimeElseChangeTimeAndLinks) {
  struct statx born {};
  born.stx_mask = STATX_BASIC_STATS | STATX_BTIME;
  born.stx_btime = {1700000000, 5, 0};
  born.stx_ctime = {1700000100, 7, 0};
  born.stx_nlink = 2;
  struct statx changed = born;  // a link made, the mode changed
  changed.stx_ctime.tv_nsec = 8;
  changed.stx_nlink = 3;
  EXPECT_EQ(BirthStamp(changed), BirthStamp(born));
  for (const auto& [sec, nsec] :
       {std::pair<int64_t, uint32_t>{1700000000, 6}, {1700000001, 5}}) {
    struct statx reborn = born;
    reborn.stx_btime = {sec, nsec, 0};
    EXPECT_NE(BirthStamp(reborn), BirthStamp(born)) << sec << " " << nsec;
  }

  struct statx unborn = born;
  unborn.stx_mask = STATX_BASIC_STATS;  // no birth time
  struct statx other_birth = unborn;
  other_birth.stx_btime.tv_sec = 1;  // not given: not looked at
  EXPECT_EQ(BirthStamp(other_birth), BirthStamp(unborn));
  EXPECT_NE(BirthStamp(unborn), BirthStamp(born));
  struct statx later = unborn;
  later.stx_ctime.tv_nsec = 8;
  EXPECT_NE(BirthStamp(later), BirthStamp(unborn));
  struct statx more_links = unborn;
  more_links.stx_nlink = 3;
  EXPECT_NE(BirthStamp(more_links), BirthStamp(unborn));
}

TEST(ListHostDirectoryTest, NamesOfOneFileCarryOneStamp) {
  testing::TempDir temp;
  temp.MakeFile("a", "12345");
  ASSERT_EQ(link(temp.Path("a").c_str(), temp.Path("b").c_str()), 0);
  temp.MakeFile("single", "1");
  const auto listing =
      testing::ListHostPath(temp.path(), DeviceOf(temp.path()));
  ASSERT_EQ(listing->error, 0);
  const HostEntry* a = Find(*listing, "a");
  const HostEntry* b = Find(*listing, "b");
  ASSERT_TRUE(a != nullptr && b != nullptr);
  EXPECT_EQ(a->links, 2);
  EXPECT_EQ(a->identity, b->identity);
  EXPECT_EQ(a->stamp, b->stamp);
  EXPECT_EQ(Find(*listing, "single")->links, 1);
}

TEST(ListHostDirectoryTest, DirectoryOnAnotherDeviceCarriesTheSystemBit) {
  testing::TempDir temp;
  temp.MakeDir("plain");
  temp.MakeDir("other");
  // Claiming the root is on another device marks every directory as foreign.
  const auto listing =
      testing::ListHostPath(temp.path(), DeviceOf(temp.path()) + 1);
  ASSERT_EQ(listing->error, 0);
  EXPECT_EQ(Find(*listing, "plain")->attribute, kAttrDirectory | kAttrSystem);
}

TEST(ListHostDirectoryTest, RealMountPointGets14h) {
  testing::TempDir temp;
  temp.MakeDir("mnt");
  temp.MakeDir("plain");
  if (mount("tmpfs", temp.Path("mnt").c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
  }
  const auto listing =
      testing::ListHostPath(temp.path(), DeviceOf(temp.path()));
  uint8_t attribute = 0;
  const int query = HostAttributeAt(AT_FDCWD, temp.Path("mnt"),
                                    DeviceOf(temp.path()), attribute);
  umount2(temp.Path("mnt").c_str(), MNT_DETACH);
  ASSERT_EQ(listing->error, 0);
  EXPECT_EQ(Find(*listing, "mnt")->attribute, 0x14);
  EXPECT_EQ(Find(*listing, "plain")->attribute, 0x10);
  EXPECT_EQ(query, 0);
  EXPECT_EQ(attribute, 0x14);
}

TEST(ListHostDirectoryTest, MissingOrNonDirectoryGivesTheErrno) {
  testing::TempDir temp;
  temp.MakeFile("file");
  const dev_t device = DeviceOf(temp.path());
  EXPECT_EQ(testing::ListHostPath(temp.Path("none"), device)->error, ENOENT);
  const auto not_dir = testing::ListHostPath(temp.Path("file"), device);
  EXPECT_EQ(not_dir->error, ENOTDIR);
  EXPECT_TRUE(not_dir->entries.empty());
}

TEST(ListHostDirectoryTest, EmptyDirectoryListsNothing) {
  testing::TempDir temp;
  const auto listing =
      testing::ListHostPath(temp.path(), DeviceOf(temp.path()));
  EXPECT_EQ(listing->error, 0);
  EXPECT_TRUE(listing->entries.empty());
}

TEST(ListHostDirectoryTest, AHugeDirectoryListsTheSameOnAnyNumberOfThreads) {
  // Enough entries to be counted first and to have their stats shared out;
  // files of every size, sub-directories and links among them.
  testing::TempDir temp;
  for (int i = 0; i < 6000; ++i) {
    const std::string name = "entry" + std::to_string(i * 7919 % 6000);
    if (i % 97 == 0) {
      temp.MakeDir(name);
    } else if (i % 89 == 0) {
      ASSERT_EQ(symlink("nowhere", temp.Path(name).c_str()), 0);
    } else if (i % 83 == 0) {
      // Allocated far below its size: the count is kept beside the entry.
      temp.MakeSparseFile(name, uint64_t{1} << 30);
    } else {
      temp.MakeFile(name, std::string(static_cast<size_t>(i % 13), 'x'));
    }
  }
  // Written back before the first listing: a small file's blocks may
  // change when the file system writes it (a delayed allocation becoming
  // inline data), which would differ between listings taken either side.
  {
    const UniqueFd dir(open(temp.path().c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_EQ(syncfs(dir.get()), 0);
  }
  const dev_t device = DeviceOf(temp.path());
  const auto one = testing::ListHostPath(temp.path(), device);
  ASSERT_EQ(one->error, 0);
  ASSERT_EQ(one->entries.size(), 6000u);
  const auto expect_same = [&](const HostListing& shared, size_t threads) {
    ASSERT_EQ(shared.error, 0) << threads;
    ASSERT_EQ(shared.entries.size(), one->entries.size()) << threads;
    for (size_t i = 0; i < one->entries.size(); ++i) {
      const HostEntry& a = one->entries[i];
      const HostEntry& b = shared.entries[i];
      ASSERT_EQ(a.host_name(), b.host_name()) << threads << " at " << i;
      EXPECT_EQ(a.attribute, b.attribute) << a.host_name();
      EXPECT_EQ(a.size, b.size) << a.host_name();
      EXPECT_EQ(a.identity, b.identity) << a.host_name();
      EXPECT_EQ(a.uid, b.uid) << a.host_name();
      EXPECT_EQ(one->Blocks(a), shared.Blocks(b)) << a.host_name();
    }
  };
  for (const size_t threads : {2u, 4u, 16u}) {
    const UniqueFd fd(open(temp.path().c_str(), O_PATH | O_DIRECTORY));
    expect_same(*ListHostDirectory(fd.get(), temp.path(), device, threads),
                threads);
  }
  for (const HostEntry& entry : one->entries) {
    struct stat st;
    ASSERT_EQ(lstat(temp.Path(std::string(entry.host_name())).c_str(), &st), 0);
    EXPECT_EQ(one->Blocks(entry), static_cast<uint64_t>(st.st_blocks))
        << entry.host_name();
  }
  // Read through the caller's own descriptor, from its start.
  const UniqueFd readable(open(temp.path().c_str(), O_RDONLY | O_DIRECTORY));
  struct stat own;
  ASSERT_EQ(fstat(readable.get(), &own), 0);
  // Its sub-directories told first: the files' stats, shared out, follow.
  HostListing through;
  size_t told = 0;
  ListOwnDirectory(readable.get(), own, device, 4, through,
                   [&](const HostListing&, std::span<const uint32_t> places) {
                     told = places.size();
                   });
  expect_same(through, 4);
  EXPECT_EQ(told, 62u);
  EXPECT_EQ(Find(through, "entry0")->attribute, kAttrDirectory);
}

// The entry holds blocks within 32,767 of those its size fills; the others
// are kept beside it, by identity, and read back the same.
TEST(HostListingTest, BlocksReadBackExactlyNearOrFarFromTheSize) {
  struct Case {
    uint64_t size, blocks;
    bool held;
  } cases[] = {
      {0, 0, true},
      {3, 128, true},  // a 64 KiB cluster
      {512, 1, true},  // exactly one block
      {513, 2, true},
      {1000, 2 + 32767, true},               // preallocated to the limit
      {1000, 2 + 32768, false},              // and beyond
      {(uint64_t{1} << 24) - 512, 0, true},  // a hole of 16 MiB less a block
      {uint64_t{1} << 24, 0, false},
      {uint64_t{1} << 40, 8, false},  // a sparse terabyte
      {UINT64_MAX, 0, false},         // the largest size
      {0, uint64_t{1} << 50, false},  // a count far above any size
      {UINT64_MAX, (UINT64_MAX >> 9) + 1, true},
  };
  HostListing listing;
  std::vector<HostListing::FarBlocks> far;
  uint64_t inode = 1;
  for (const Case& c : cases) {
    HostEntry& entry = listing.Add("f" + std::to_string(inode));
    entry.size = c.size;
    entry.identity = {7, inode++};
    const bool held = HostListing::SetBlocks(entry, c.blocks);
    EXPECT_EQ(held, c.held) << c.size << " " << c.blocks;
    if (!held) far.push_back({entry.identity, c.blocks});
  }
  // Kept in two batches, out of order, as slices of a listing come.
  std::vector<HostListing::FarBlocks> later(far.begin(), far.begin() + 2);
  far.erase(far.begin(), far.begin() + 2);
  listing.KeepFarBlocks(far);
  listing.KeepFarBlocks(later);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(listing.Blocks(listing.entries[i]), cases[i].blocks)
        << cases[i].size << " " << cases[i].blocks;
  }
}

TEST(HostAttributeTest, SameRulesAsTheListing) {
  testing::TempDir temp;
  temp.MakeDir("dir");
  temp.MakeFile("file");
  temp.MakeSymlink("dir", "link");
  const dev_t device = DeviceOf(temp.path());
  const struct {
    const char* name;
    int error;
    uint8_t attribute;
  } cases[] = {
      {"dir", 0, kAttrDirectory},
      {"file", 0, kAttrArchive},
      {"link", 0, kAttrArchive},
      {"/dev/null", 0, static_cast<uint8_t>(kAttrArchive | kAttrSystem)},
      {"none", ENOENT, 0xEE},
      {"file/x", ENOTDIR, 0xEE},
  };
  for (const auto& c : cases) {
    uint8_t attribute = 0xEE;
    const std::string path = c.name[0] == '/' ? c.name : temp.Path(c.name);
    EXPECT_EQ(HostAttributeAt(AT_FDCWD, path, device, attribute), c.error)
        << c.name;
    EXPECT_EQ(attribute, c.attribute) << c.name;
  }
}

TEST(HostListingTest, NamesReadBackExactlyAfterManyAddsAcrossChunks) {
  // Thousands of short and long names, some escaped and some not, fill
  // many chunks while the entries' vector moves again and again. First,
  // either one name that alone outgrows the listing's own room (255 bytes
  // escaped to 765), or short names that fill that room to its last byte
  // and go on into the chunks.
  for (const bool long_first : {true, false}) {
    std::vector<std::string> names;
    if (long_first) {
      names.push_back(std::string(HostListing::kLongestName, '\n'));
    } else {
      // 15 bytes and a NUL each: sixteen to a 256-byte room, and more.
      for (int i = 0; i < 40; ++i) {
        names.push_back("short-name-" + std::to_string(1000 + i));
      }
    }
    for (int i = 0; i < 20000; ++i) {
      std::string name = "f" + std::to_string(i);
      if (i % 3 == 1) name += "%a:b\x7F";
      if (i % 17 == 0)
        name.append(HostListing::kLongestName - name.size(), 'x');
      names.push_back(std::move(name));
    }
    HostListing listing;
    size_t name_bytes = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      listing.Add(names[i]).size = i;
      name_bytes += names[i].size();
    }
    ASSERT_GT(name_bytes, size_t{4} << 16);  // more than four of the largest

    ASSERT_EQ(listing.entries.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      const HostEntry& entry = listing.entries[i];
      ASSERT_EQ(entry.size, i);
      EXPECT_EQ(entry.host_name(), names[i]) << i;
      const std::string dos = EscapeName(names[i]);
      EXPECT_EQ(entry.dos_name(), dos) << i;
      // A name that needs no escape is stored once.
      EXPECT_EQ(entry.dos_name().data() == entry.host_name().data(),
                dos == names[i])
          << i;
    }
    EXPECT_GE(listing.Bytes(),
              name_bytes + listing.entries.size() * sizeof(HostEntry));
    EXPECT_THROW(listing.Add(std::string(HostListing::kLongestName + 1, 'a')),
                 std::length_error);
  }
}

}  // namespace
}  // namespace plenzor::platform
