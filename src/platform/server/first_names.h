// Where the file server shows a file with several names: at the first name
// a scan meets, and only there, so that the file is counted once. A file is
// its device and inode together with its stamp (HostEntry::stamp): a new
// file that takes the inode of a deleted one, counted before, is a file of
// its own and is shown at the first of its names.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "platform/host/directory_listing.h"

namespace plenzor::platform {

class FirstNames {
 public:
  // Whether entry, found in the directory with this identity, is the name
  // its file is shown at. Files with one name always are and are never
  // remembered, so this holds only the files with several.
  bool ShownHere(const HostEntry& entry, const FileIdentity& directory);

 private:
  struct FirstName {
    uint32_t stamp = 0;
    FileIdentity directory;
    std::string host_name;
  };
  struct IdentityHash {
    size_t operator()(const FileIdentity& id) const {
      return std::hash<uint64_t>{}(id.inode * 1000003u ^ id.device);
    }
  };
  std::unordered_map<FileIdentity, FirstName, IdentityHash> first_names_;
};

}  // namespace plenzor::platform
