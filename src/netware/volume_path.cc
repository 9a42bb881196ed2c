#include "netware/volume_path.h"

#include "platform/shell_records.h"

namespace plenzor::netware {

void GetVolumePath(ShellGateway& gateway, std::string_view DriveSpec,
                   uint16_t& DirHandle, std::string& VolumePath,
                   uint16_t& CCode) {
  // "A" is drive 0 for the shell. An empty DriveSpec never reaches here (the
  // command line rejects it); treat it as character code 0 all the same.
  const int first =
      DriveSpec.empty() ? 0 : static_cast<unsigned char>(DriveSpec[0]);
  const uint16_t drive = static_cast<uint16_t>(first - 65);

  uint16_t handle = 0;
  uint16_t flags = 0;
  gateway.GetDirHandle(drive, handle, flags);
  DirHandle = handle & 0x00FF;

  DirPathRequest request;
  request.bytes = {2, 0, platform::subfunction::kGetDirectoryPath,
                   static_cast<uint8_t>(DirHandle)};
  DirPathReply reply;
  reply.bytes[0] = 0x00;  // room 256, low byte first
  reply.bytes[1] = 0x01;

  gateway.DirectoryRequest(request.bytes, reply.bytes, CCode);
  if (CCode != 0) return;

  // n is one byte, so it never runs past the 255-byte text field.
  const size_t n = reply.bytes[2];
  VolumePath.assign(reinterpret_cast<const char*>(reply.bytes.data() + 3), n);
}

}  // namespace plenzor::netware
