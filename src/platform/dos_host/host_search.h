// The walk's DOS directory services over the host drives: change
// directory, and the search of the program's one transfer area (Find First
// / Find Next, and the search for sub-directories).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_host/directory_search.h"
#include "platform/dos_host/host_drives.h"
#include "platform/dos_host/host_failure.h"
#include "platform/listings/directory_listings.h"

namespace plenzor::platform {

class HostSearch {
 public:
  HostSearch(HostDrives& drives, DirectoryListings& listings)
      : drives_(drives), listings_(listings) {}

  // As Dos's (dos.h).
  DosResult ChangeDirectory(std::string_view path);
  DosResult FindFirst(std::string_view pattern, uint8_t attributes,
                      std::string& name);
  DosResult FindNext(std::string& name);
  uint8_t EntryAttribute() const { return search_.last_attribute(); }
  DosResult FindSubDirectories(std::string_view pattern, uint8_t attributes,
                               std::vector<std::string>& names);

 private:
  // The pattern after the entered path when `pattern` is that path and a
  // last name, and the chain still holds the directory; else empty.
  std::string_view InEnteredDirectory(std::string_view pattern) const;
  DosResult ResolveSearched(std::string_view pattern, HostDrive*& drive,
                            OpenDirectory& directory, std::string& last);
  DosResult StartSearch(HostDrive& drive, const OpenDirectory& directory,
                        std::string_view last, uint8_t attributes,
                        std::shared_ptr<const HostListing>& listing);
  // What FindFirst and FindSubDirectories both do first: the last search
  // ended, the pattern resolved and its directory's search started.
  DosResult BeginSearch(std::string_view pattern, uint8_t attributes,
                        std::string& last,
                        std::shared_ptr<const HostListing>& listing);

  HostDrives& drives_;
  DirectoryListings& listings_;
  DirectorySearch search_;  // the program's one transfer area

  // The directory ChangeDirectory entered last by a whole path on its drive
  // ("F:\A\B\"), as the drive's chain then held it: a FindFirst of the
  // drive, the chain's names of that directory and a pattern, while the
  // chain still holds that very directory, searches it without taking the
  // path apart and resolving it again (the same names on the same chain
  // reach the same directory). The path is not copied: the chain keeps
  // its names.
  struct Entered {
    char drive_text[2] = {};     // "F:" as the path spelled it
    HostDrive* drive = nullptr;  // nullptr: none
    uint64_t serial = 0;         // the chain's SerialOfLast()
  };
  Entered entered_;
  // The path ChangeDirectory or FindFirst located last, kept for the room
  // of its lists.
  ChainPath located_;
};

}  // namespace plenzor::platform
