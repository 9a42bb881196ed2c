// The drive map: the two variables' values from one input, split at the
// first NUL byte. Any value gives a map or one error line without control
// bytes in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/volumes/drive_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string volumes = input.substr(0, split);
  const std::string drives = split == std::string::npos
                                 ? std::string("F=SYS:")
                                 : input.substr(split + 1);
  const auto map = plenzor::platform::DriveMap::Parse(volumes.c_str(),
                                                      drives.c_str(), "/tmp");
  if (!map) {
    if (map.why().empty()) std::abort();
    for (const char c : map.why()) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F) std::abort();
    }
    return 0;
  }
  for (const auto& drive : map->drives()) {
    // A drive's root is its volume's root or below it, never above.
    const std::string& root = map->volumes()[drive.volume].host_dir;
    if (drive.host_dir.compare(0, root.size(), root) != 0) std::abort();
  }
  return 0;
}
