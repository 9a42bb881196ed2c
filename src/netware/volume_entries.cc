/*
 * Gets the volume's two entry counts with a single directory request.
 */
#include "netware/volume_entries.h"

#include <array>

#include "platform/shell_records.h"

namespace plenzor::netware {

void GetVolumeEntries(ShellGateway& gateway, uint16_t DirHandle,
                      VolumeEntries& entries, uint16_t& CCode) {
  namespace at = platform::volume_reply;
  // Length 2 covers the subfunction and the handle; only the low byte of DirHandle is sent.
  const std::array<uint8_t, 4> request = {
      2, 0, platform::subfunction::kGetVolumeInformation,
      static_cast<uint8_t>(DirHandle)};
  std::array<uint8_t, 2 + at::kRoom> reply{};
  platform::WriteLengthWord(reply.data(), at::kRoom);
  gateway.DirectoryRequest(request, reply, CCode);
  // On failure entries keeps whatever the caller had in it.
  if (CCode != 0) return;
  entries.total = platform::ReadHighFirst64(reply.data() + at::kAllEntries);
  entries.free = platform::ReadHighFirst64(reply.data() + at::kAllFreeEntries);
}

}  // namespace plenzor::netware
