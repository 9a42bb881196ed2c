/*
 * Checks the attribute rule by itself, then the search that uses it. The searches run over a small
 * listing built in memory, with a plain file, a directory, a system directory and a lower-case
 * name. Repeated calls past the end are part of the checks, since an ended search must stay ended.
 */
#include "platform/dos_host/directory_search.h"

#include <gtest/gtest.h>

#include "platform/dos.h"

namespace plenzor::platform {
namespace {

// An entry with several special bits needs them all in the search: 14h is refused by 10h and by
// 04h alone, but taken by 14h. Read-only and archive bits do not hold an entry back. A search for
// 08h alone refuses plain files, while 18h takes them.
TEST(AttributeSelectedTest, SpecialBitsOnlyWhenAskedForAll) {
  const struct {
    uint8_t entry;
    uint8_t search;
    bool selected;
  } cases[] = {
      {0x20, 0x00, true},  {0x00, 0x00, true},  {0x01, 0x00, true},
      {0x21, 0x10, true},  {0x10, 0x00, false}, {0x10, 0x10, true},
      {0x14, 0x10, false}, {0x14, 0x14, true},  {0x14, 0x16, true},
      {0x14, 0x04, false}, {0x02, 0x10, false}, {0x22, 0x02, true},
      {0x06, 0x02, false}, {0x30, 0x37, true},  {0x20, 0x08, false},
      {0x10, 0x08, false}, {0x20, 0x18, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AttributeSelected(c.entry, c.search), c.selected)
        << std::hex << int(c.entry) << " / " << int(c.search);
  }
}

std::shared_ptr<const HostListing> Listing() {
  auto listing = std::make_shared<HostListing>();
  listing->host_dir = "/x";
  for (auto [name, attribute] : {std::pair{"A.TXT", 0x20},
                                 {"DIR", 0x10},
                                 {"MNT", 0x14},
                                 {"b.txt", 0x20}}) {
    listing->Add(name).attribute = static_cast<uint8_t>(attribute);
  }
  return listing;
}

TEST(DirectorySearchTest, WalksTheListingWithPatternAndAttributes) {
  DirectorySearch search;
  std::string name;
  // b.txt has to match as well, so the pattern ignores case; DIR and MNT fail on the name.
  search.Start(Listing(), "*.TXT", 0x10);
  ASSERT_EQ(search.Next(name), DosError::kNone);
  EXPECT_EQ(name, "A.TXT");
  ASSERT_EQ(search.Next(name), DosError::kNone);
  EXPECT_EQ(name, "b.txt");
  EXPECT_EQ(search.Next(name), DosError::kNoMoreFiles);
  EXPECT_EQ(search.Next(name), DosError::kNoMoreFiles);

  search.Start(Listing(), "*", 0x10);
  std::vector<std::string> names;
  while (search.Next(name) == DosError::kNone)
    names.push_back(name + ":" + std::to_string(search.last_attribute()));
  // The attributes are printed in decimal, 20h as 32 and 10h as 16. MNT is absent because its 14h
  // includes the system bit, which the search did not ask for.
  EXPECT_EQ(names,
            (std::vector<std::string>{"A.TXT:32", "DIR:16", "b.txt:32"}));
  EXPECT_EQ(search.last_attribute(), 0x20);  // kept after the end
}

TEST(DirectorySearchTest, SingleEntryAndClear) {
  DirectorySearch search;
  std::string name;
  EXPECT_EQ(search.Next(name), DosError::kNoMoreFiles);  // nothing started
  search.StartSingle("DIR", 0x10, 0x10);
  ASSERT_EQ(search.Next(name), DosError::kNone);
  EXPECT_EQ(name, "DIR");
  EXPECT_EQ(search.Next(name), DosError::kNoMoreFiles);
  // The same entry without the directory bit in the search is refused at the first call.
  search.StartSingle("DIR", 0x10, 0x00);
  EXPECT_EQ(search.Next(name), DosError::kNoMoreFiles);
  search.Start(Listing(), "*", 0x10);
  // Cleared before the first Next, so no entry of the listing may come out.
  search.Clear();
  EXPECT_EQ(search.Next(name), DosError::kNoMoreFiles);
}

}  // namespace
}  // namespace plenzor::platform
