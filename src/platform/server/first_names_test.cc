#include "platform/server/first_names.h"

#include <gtest/gtest.h>

#include <string>

namespace plenzor::platform {
namespace {

// Entries as listings give them, with the identity, links and stamp each
// step of a run saw.
TEST(FirstNamesTest, AFileIsShownAtItsFirstNameAndANewFileInItsInodeToo) {
  const FileIdentity a{1, 100};
  const FileIdentity b{1, 200};
  const FileIdentity z{1, 300};
  const struct Step {
    FileIdentity directory;
    std::string name;
    uint64_t inode;
    uint16_t links;
    uint32_t stamp;
    bool shown;
    const char* why;
  } steps[] = {
      {a, "x", 7, 3, 11, true, "the first name met"},
      {b, "x", 7, 3, 11, false, "the same name in another directory"},
      {b, "y", 7, 3, 11, false, "another name"},
      {a, "x", 7, 3, 11, true, "the first name met again"},
      {a, "x", 8, 2, 11, true, "another inode"},
      {a, "single", 9, 1, 0, true, "one link"},
      {a, "single", 9, 1, 0, true, "one link, met again"},
      // x and its names are deleted; a new file with two names takes
      // inode 7.
      {z, "n", 7, 2, 12, true, "a new file in a counted file's inode"},
      {z, "m", 7, 2, 12, false, "its other name"},
      {z, "n", 7, 2, 12, true, "the new file's first name met again"},
  };
  FirstNames first_names;
  for (const Step& step : steps) {
    HostListing listing;
    HostEntry& entry = listing.Add(step.name);
    entry.identity = {1, step.inode};
    entry.links = step.links;
    entry.stamp = step.stamp;
    EXPECT_EQ(first_names.ShownHere(entry, step.directory), step.shown)
        << step.why;
  }
}

}  // namespace
}  // namespace plenzor::platform
