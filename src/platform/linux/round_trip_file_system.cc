#include "platform/linux/round_trip_file_system.h"

#include <sys/vfs.h>

#include <cstdint>

namespace plenzor::platform {
namespace {

// statfs f_type values (linux/magic.h and the file systems' own headers).
constexpr uint32_t kRoundTripTypes[] = {
    0x6969,      // NFS
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x517B,      // SMB
    0x65735546,  // FUSE (sshfs, cloud and cluster clients, latency_fs)
    0x00C36400,  // Ceph
    0x01021997,  // 9P
    0x5346414F,  // AFS (OpenAFS)
    0x6B414653,  // kAFS
    0x73757245,  // Coda
    0x0BD00BD0,  // Lustre
    0x47504653,  // GPFS
    0xAAD7AAEA,  // PanFS
    0x013111A8,  // IBRIX
};

}  // namespace

bool OnRoundTripFileSystem(const std::string& dir) {
  struct statfs fs {};
  if (statfs(dir.c_str(), &fs) != 0) return false;
  const auto type = static_cast<uint32_t>(fs.f_type);
  for (const uint32_t round_trip : kRoundTripTypes) {
    if (type == round_trip) return true;
  }
  return false;
}

}  // namespace plenzor::platform
