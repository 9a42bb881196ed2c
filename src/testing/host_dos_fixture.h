// A HostDos over a real temporary volume, for the HostDos tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dos_host/host_dos.h"
#include "platform/listings/directory_listings.h"
#include "platform/volumes/drive_map.h"
#include "testing/temp_dir.h"

namespace plenzor::platform {

// On a volume built afresh for each test, F: is the root of SYS and H: its USERS directory.
class HostDosTest : public ::testing::Test {
 public:
  // A name a search gave, with its attribute.
  struct Found {
    std::string name;
    uint8_t attribute;
    bool operator==(const Found&) const = default;
  };

 protected:
  void SetUp() override {
    temp_.MakeDir("sys");
    temp_.MakeDir("sys/USERS");
    temp_.MakeDir("sys/USERS/joe");
    temp_.MakeFile("sys/USERS/joe/notes.txt", "hi");
    temp_.MakeFile("sys/README", "upper");
    temp_.MakeFile("sys/readme", "lower");
    temp_.MakeFile("sys/.profile");
    temp_.MakeFile("sys/b.txt");
    temp_.MakeFile("sys/A.TXT");
    temp_.MakeFile("sys/a\nb", "x");
    temp_.MakeSymlink("USERS", "sys/linkdir");
    const std::string volumes = "SYS=" + temp_.Path("sys");
    auto parsed =
        DriveMap::Parse(volumes.c_str(), "F=SYS:;H=SYS:USERS", temp_.path());
    // A failed assertion leaves SetUp here with map_ and dos_ still empty; gtest then skips the
    // test body, so no test runs into the null dos_.
    ASSERT_TRUE(parsed) << parsed.why();
    map_ = std::move(*parsed);
    dos_ = std::make_unique<HostDos>(*map_, listings_, "f: /s");
  }

  // What the walk does with one directory: enter it, then list it.
  void EnterAndList(const std::string& directory) {
    ASSERT_EQ(dos_->ChangeDirectory(directory), DosError::kNone) << directory;
    std::string name;
    // The pattern is glued to the directory, which therefore has to end in its separator.
    dos_->FindFirst(directory + "*.*", kAttrDirectory, name);
  }

  // Every name a search gives, in order.
  std::vector<Found> FindAll(const std::string& pattern, uint8_t attributes,
                             DosError* first_error = nullptr) {
    std::vector<Found> found;
    std::string name;
    DosResult error = dos_->FindFirst(pattern, attributes, name);
    if (first_error != nullptr) *first_error = error.error();
    while (error == DosError::kNone) {
      found.push_back({name, dos_->EntryAttribute()});
      error = dos_->FindNext(name);
    }
    // A search has to end in kNoMoreFiles, so a FindFirst that fails in another way fails the test
    // even when the caller takes first_error.
    EXPECT_EQ(error, DosError::kNoMoreFiles) << pattern;
    return found;
  }

  // dos_ is built from map_ and listings_ and is declared after them, so it is destroyed first.
  testing::TempDir temp_;
  std::optional<DriveMap> map_;
  DirectoryListings listings_;
  std::unique_ptr<HostDos> dos_;
};

// The cast prints the attribute as a number, 10h as 16; a uint8_t would go out as a character.
inline void PrintTo(const HostDosTest::Found& f, std::ostream* os) {
  *os << '"' << f.name << "\":" << static_cast<int>(f.attribute);
}

}  // namespace plenzor::platform
