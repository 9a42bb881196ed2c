/*
 * Builds the byte requests that allocate and release a temporary directory handle and passes them
 * through the ShellGateway, which fills in the reply and CCode. Each buffer starts with a
 * low-byte-first length word that does not count itself.
 */
#include "netware/directory_handle.h"

#include <algorithm>
#include <array>

#include "platform/shell_records.h"

namespace plenzor::netware {

namespace {

using platform::subfunction::kAllocateTemporaryHandle;
using platform::subfunction::kDeallocateHandle;
constexpr size_t kPathField = 255;

}  // namespace

void AllocTempDirHandle(ShellGateway& gateway, uint8_t DirHandle,
                        char drive_letter, std::string_view path,
                        uint8_t& NewHandle, uint16_t& CCode) {
  const size_t length = std::min(path.size(), kPathField);
  std::array<uint8_t, 6 + kPathField> request{};
  // Four bytes stand before the path: subfunction, source handle, drive letter and path length. A
  // 7-byte path gives a body of 11 and 13 bytes sent.
  const size_t body = 4 + length;
  platform::WriteLengthWord(request.data(), static_cast<uint16_t>(body));
  request[2] = kAllocateTemporaryHandle;
  request[3] = DirHandle;
  request[4] = static_cast<uint8_t>(drive_letter);
  request[5] = static_cast<uint8_t>(length);
  std::copy_n(path.data(), length, request.begin() + 6);

  std::array<uint8_t, 4> reply{2, 0, 0, 0};  // room 2: handle, rights
  gateway.DirectoryRequest(std::span(request).first(2 + body), reply, CCode);
  // On failure the caller's NewHandle keeps its old value, whatever the reply holds.
  if (CCode == 0) NewHandle = reply[2];
}

void DeallocDirHandle(ShellGateway& gateway, uint8_t DirHandle,
                      uint16_t& CCode) {
  const std::array<uint8_t, 4> request{2, 0, kDeallocateHandle, DirHandle};
  std::array<uint8_t, 2> reply{0, 0};
  gateway.DirectoryRequest(request, reply, CCode);
}

}  // namespace plenzor::netware
