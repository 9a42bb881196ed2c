// Where the file server shows a file with several names: at the first name
// a scan meets, and only there, so that the file is counted once. A file is
// its device and inode together with its stamp (HostEntry::stamp): a new
// file that takes the inode of a deleted one, counted before, is a file of
// its own and is shown at the first of its names.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform/linux/directory_listing.h"
#include "platform/linux/file_identity.h"

namespace plenzor::platform {

class FirstNames {
 public:
  // Whether entry, found in the directory with this identity, is the name
  // its file is shown at. Files with one name always are and are never
  // remembered, so this holds only the files with several.
  // (Inline: most files have one name, and every file passes here.)
  bool ShownHere(const HostEntry& entry, const FileIdentity& directory) {
    return entry.links <= 1 || ShownHereOfSeveral(entry, directory);
  }

 private:
  bool ShownHereOfSeveral(const HostEntry& entry,
                          const FileIdentity& directory);

  struct FirstName {
    uint32_t stamp = 0;
    FileIdentity directory;
    std::string host_name;
  };
  std::unordered_map<FileIdentity, FirstName, FileIdentityHash> first_names_;
};

}  // namespace plenzor::platform
