// The file server's volumes and the network drives, from the environment:
//   PLENZOR_VOLUMES  NAME=DIR[;NAME=DIR...]  unset: SYS = the working directory
//   PLENZOR_DRIVES   L=VOL:[PATH][;...]      unset: F = the first volume's root
// Volume names are upper-cased: letters, digits and underscore, 1 to 15.
// Drive letters are A-Z except C (the local drive). Both the DOS side and
// the emulated server answer from this one map, and neither owns it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/checked.h"

namespace plenzor::platform {

struct Volume {
  std::string name;      // upper case, e.g. "SYS"
  std::string host_dir;  // absolute, no trailing "/" (but "/" itself)
};

struct NetworkDrive {
  char letter = 0;    // 'A'..'Z', upper case
  size_t volume = 0;  // index into DriveMap::volumes()
  // The root's server path: "SYS:" for a volume root, "SYS:USERS/JOE" below
  // one, with each name spelled (escaped) as the host spells it.
  std::string server_path;
  std::string host_dir;  // the drive root on the host
};

class DriveMap {
 public:
  // Builds the map from the two variables' values (nullptr: unset). A
  // malformed entry is refused with one line naming the variable and the
  // entry.
  static Checked<DriveMap> Parse(const char* volumes, const char* drives,
                                 const std::string& working_dir);
  // From the process environment and working directory.
  static Checked<DriveMap> FromEnvironment();

  const std::vector<Volume>& volumes() const { return volumes_; }
  const std::vector<NetworkDrive>& drives() const { return drives_; }
  // Case-insensitive; nullptr when there is none.
  const Volume* FindVolume(std::string_view name) const;
  const NetworkDrive* FindDrive(char letter) const;

 private:
  std::vector<Volume> volumes_;
  std::vector<NetworkDrive> drives_;
};

}  // namespace plenzor::platform
