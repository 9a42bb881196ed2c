#include "platform/server/emulated_server.h"

#include <algorithm>
#include <cstring>

#include "platform/server/bindery.h"
#include "platform/server/framing.h"
#include "platform/server/file_scanner.h"
#include "platform/server/server_scan_reply.h"

namespace plenzor::platform {

namespace {

constexpr uint8_t kGetDirectoryPath = 0x01;
constexpr uint8_t kScanFileInformation = 0x0F;
constexpr uint8_t kGetBinderyObjectName = 0x36;

constexpr uint16_t kUserObjectType = 0x0001;
constexpr size_t kObjectNameWidth = 48;
constexpr size_t kObjectNameReplySize = 4 + 2 + kObjectNameWidth;

// Scan request body: subfunction, sequence (2), handle, attributes, path
// length, then the path.
constexpr size_t kScanFixedPart = 6;

}  // namespace

struct EmulatedServer::State {
  State(const DriveMap& drive_map, DirectoryCache& cache, std::string bindery_file)
      : drives(drive_map), users(std::move(bindery_file)), scanner(drive_map, cache) {}

  // Handles are drive index + 1: one per network drive, standing for its root.
  const NetworkDrive* DriveOfHandle(uint8_t handle) const {
    if (handle == 0 || handle > 26) return nullptr;
    return drives.FindDrive(static_cast<char>('A' + handle - 1));
  }

  uint8_t ScanFileInformation(std::span<const uint8_t> body,
                              std::span<uint8_t> reply);
  uint8_t GetObjectName(std::span<const uint8_t> body, std::span<uint8_t> reply);

  const DriveMap& drives;
  Bindery users;
  FileScanner scanner;
};

EmulatedServer::EmulatedServer(const DriveMap& drives, DirectoryCache& cache,
                               std::string bindery_file)
    : state_(std::make_unique<State>(drives, cache, std::move(bindery_file))) {}

EmulatedServer::~EmulatedServer() = default;

void EmulatedServer::GetDirectoryHandle(uint8_t drive, uint8_t& handle,
                                        uint8_t& flags) {
  // No drive is marked permanent or temporary: the flags byte is always 0.
  flags = 0;
  handle = 0;
  if (drive < 26 && state_->drives.FindDrive(static_cast<char>('A' + drive))) {
    handle = static_cast<uint8_t>(drive + 1);
  }
}

uint8_t EmulatedServer::DirectoryServices(std::span<const uint8_t> request,
                                          std::span<uint8_t> reply) {
  const auto body = RequestBody(request);
  if (!body || (*body)[0] != kGetDirectoryPath || body->size() < 2) {
    return completion::kRequestNotUnderstood;
  }
  const auto room = ReplyRoom(reply, 0);
  if (!room) return completion::kRequestNotUnderstood;
  const NetworkDrive* drive = state_->DriveOfHandle((*body)[1]);
  if (drive == nullptr) return completion::kBadDirectoryHandle;

  const std::string& path = drive->server_path;
  if (path.size() > 255 || 1 + path.size() > room->size()) {
    return completion::kRequestNotUnderstood;
  }
  (*room)[0] = static_cast<uint8_t>(path.size());
  std::memcpy(room->data() + 1, path.data(), path.size());
  return completion::kSuccess;
}

uint8_t EmulatedServer::ServerServices(std::span<const uint8_t> request,
                                       std::span<uint8_t> reply) {
  const auto body = RequestBody(request);
  if (!body) return completion::kRequestNotUnderstood;
  switch ((*body)[0]) {
    case kScanFileInformation:
      return state_->ScanFileInformation(*body, reply);
    case kGetBinderyObjectName:
      return state_->GetObjectName(*body, reply);
    default:
      return completion::kRequestNotUnderstood;
  }
}

uint8_t EmulatedServer::State::ScanFileInformation(std::span<const uint8_t> body,
                                                   std::span<uint8_t> reply) {
  if (body.size() < kScanFixedPart) return completion::kRequestNotUnderstood;
  const size_t path_length = body[5];
  if (path_length > body.size() - kScanFixedPart) return completion::kInvalidPath;
  const auto room = ReplyRoom(reply, kScanReplySize);
  if (!room) return completion::kRequestNotUnderstood;

  FileScanRequest scan;
  scan.sequence = ReadHighFirst16(body.data() + 1);
  scan.handle = body[3];
  scan.search_attributes = body[4];
  // data() + 6, not body[6]: an empty path may end the span there.
  scan.path = std::string_view(
      reinterpret_cast<const char*>(body.data() + kScanFixedPart), path_length);
  scan.handle_drive = DriveOfHandle(scan.handle);

  const HostEntry* entry = nullptr;
  uint16_t sequence = 0;
  const uint8_t code = scanner.Next(scan, entry, sequence);
  if (code != completion::kSuccess) return code;
  WriteScanReply(*room, sequence, *entry);
  return completion::kSuccess;
}

uint8_t EmulatedServer::State::GetObjectName(std::span<const uint8_t> body,
                                             std::span<uint8_t> reply) {
  if (body.size() < 5) return completion::kRequestNotUnderstood;
  const auto room = ReplyRoom(reply, kObjectNameReplySize);
  if (!room) return completion::kRequestNotUnderstood;

  const std::string* name = users.FindName(ReadHighFirst32(body.data() + 1));
  if (name == nullptr) return completion::kNoSuchObject;

  uint8_t* out = room->data();
  std::memcpy(out, body.data() + 1, 4);  // the ID as it came
  WriteHighFirst16(out + 4, kUserObjectType);
  // A name of 48 bytes or more fills the field with no NUL.
  std::memset(out + 6, 0, kObjectNameWidth);
  std::memcpy(out + 6, name->data(), std::min(name->size(), kObjectNameWidth));
  return completion::kSuccess;
}

}  // namespace plenzor::platform
