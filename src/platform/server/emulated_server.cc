#include "platform/server/emulated_server.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "common/id_slots.h"
#include "platform/linux/file_system_unit.h"
#include "platform/name_escape.h"
#include "platform/server/bindery.h"
#include "platform/server/directory_handles.h"
#include "platform/server/file_scanner.h"
#include "platform/server/framing.h"

namespace plenzor::platform {

namespace {

using namespace subfunction;
constexpr uint8_t kAllRights = 0xFF;

constexpr uint16_t kUserObjectType = 0x0001;
constexpr size_t kObjectNameWidth = 48;
constexpr size_t kObjectNameReplySize = 4 + 2 + kObjectNameWidth;

// Scan request body: subfunction, sequence (2), handle, attributes, path
// length, then the path.
constexpr size_t kScanFixedPart = 6;

// A name of at most 16 bytes into a field: as two copies of fixed size that
// overlap (a copy of the name's own length is a library call, slower to set
// up than the copy itself).
void CopyShortName(uint8_t* field, std::string_view name) {
  const size_t size = name.size();
  const char* from = name.data();
  if (size >= 8) {
    std::memcpy(field, from, 8);
    std::memcpy(field + size - 8, from + size - 8, 8);
  } else if (size >= 4) {
    std::memcpy(field, from, 4);
    std::memcpy(field + size - 4, from + size - 4, 4);
  } else {
    for (size_t i = 0; i < size; ++i) field[i] = static_cast<uint8_t>(from[i]);
  }
}

// One entry's reply, written into its room (the bytes after the room
// word, at least scan_reply::kRoom of them): the sequence number, the
// escaped name cut to 14 bytes (on a whole escape and character, so the
// cut shows no byte the name did not) and NUL-padded, the attribute, both
// halves of the size, the owner (the user ID) and the bytes allocated (the
// blocks of 512 bytes, held at the largest count). The date and time fields are
// left zero: no caller reads them, and they would cost a time conversion
// per file. Every other byte is zero.
void WriteScanReply(std::span<uint8_t> room, uint16_t sequence,
                    const HostEntry& entry, uint64_t blocks) {
  // The room starts after the 2-byte room word.
  uint8_t* reply = room.data() - 2;
  namespace at = scan_reply;
  // In two parts of fixed size, which compile to a few vector stores; the
  // 95 bytes in one were a string instruction slow to start for so few.
  static_assert(at::kRoom == 64 + 31);
  std::memset(reply + 2, 0, 64);
  std::memset(reply + 2 + 64, 0, 31);
  WriteHighFirst16(reply + at::kSequence, sequence);
  // Most names fit whole, and need no look for where to cut.
  const std::string_view dos_name = entry.dos_name();
  const std::string_view name = dos_name.size() <= at::kNameWidth
                                    ? dos_name
                                    : CutEscapedName(dos_name, at::kNameWidth);
  static_assert(at::kNameWidth <= 16);
  CopyShortName(reply + at::kName, name);
  reply[at::kAttribute] = entry.attribute;
  WriteHighFirst32(reply + at::kSizeLow, static_cast<uint32_t>(entry.size));
  WriteHighFirst32(reply + at::kOwner, entry.uid);
  WriteHighFirst32(reply + at::kSizeHigh,
                   static_cast<uint32_t>(entry.size >> 32));
  WriteHighFirst64(reply + at::kAllocated, at::AllocatedBytes(blocks));
}

}  // namespace

struct EmulatedServer::State {
  State(const DriveMap& drive_map, DirectoryListings& listings, Bindery bindery)
      : drives(drive_map),
        users(std::move(bindery)),
        handles(drive_map),
        scanner(drive_map, handles, listings) {}

  CompletionCode ScanFileInformation(std::span<const uint8_t> body,
                                     std::span<uint8_t> reply);
  CompletionCode GetObjectName(std::span<const uint8_t> body,
                               std::span<uint8_t> reply);

  CompletionCode GetDirectoryPath(std::span<const uint8_t> body,
                                  std::span<uint8_t> reply);
  CompletionCode AllocateTemporaryHandle(std::span<const uint8_t> body,
                                         std::span<uint8_t> reply);
  CompletionCode DeallocateHandle(std::span<const uint8_t> body);
  CompletionCode GetVolumeInformation(std::span<const uint8_t> body,
                                      std::span<uint8_t> reply);

  // The bindery's answer for a user ID as the reply's name field (NUL-padded
  // to its width), kept in a slot its low bits pick: files of a few owners
  // interleave, and each is then asked of the bindery once and its field
  // made once.
  struct NameField {
    bool known = false;  // false: no such user
    std::array<uint8_t, kObjectNameWidth> bytes{};
  };
  const NameField& FindName(uint32_t uid) {
    if (const NameField* kept = known_names.Find(uid)) return *kept;
    return AskBindery(uid);
  }
  // (Out of line: asked once per owner, and the lookup of every file
  // saves no registers for it.)
  [[gnu::noinline]] const NameField& AskBindery(uint32_t uid) {
    NameField field;
    if (const std::string* name = users.FindName(uid)) {
      field.known = true;
      // A name of 48 bytes or more fills the field with no NUL.
      std::memcpy(field.bytes.data(), name->data(),
                  std::min(name->size(), kObjectNameWidth));
    }
    known_names.Keep(uid, field);
    return *known_names.Find(uid);
  }

  const DriveMap& drives;
  Bindery users;
  IdSlots<NameField> known_names;
  DirectoryHandles handles;  // before the scanner, which holds it
  FileScanner scanner;
};

EmulatedServer::EmulatedServer(const DriveMap& drives,
                               DirectoryListings& listings, Bindery users)
    : state_(std::make_unique<State>(drives, listings, std::move(users))) {}

EmulatedServer::~EmulatedServer() = default;

DirectoryHandle EmulatedServer::GetDirectoryHandle(uint8_t drive) {
  // No drive is marked permanent or temporary: the flags byte is always 0.
  DirectoryHandle answer;
  if (drive < 26 && state_->handles.DriveOf(static_cast<uint8_t>(drive + 1))) {
    answer.handle = static_cast<uint8_t>(drive + 1);
  }
  return answer;
}

CompletionCode EmulatedServer::DirectoryServices(
    std::span<const uint8_t> request, std::span<uint8_t> reply) {
  const auto body = RequestBody(request);
  if (!body) return CompletionCode::kRequestNotUnderstood;
  switch ((*body)[0]) {
    case kGetDirectoryPath:
      return state_->GetDirectoryPath(*body, reply);
    case kAllocateTemporaryHandle:
      return state_->AllocateTemporaryHandle(*body, reply);
    case kDeallocateHandle:
      return state_->DeallocateHandle(*body);
    case kGetVolumeInformation:
      return state_->GetVolumeInformation(*body, reply);
    default:
      return CompletionCode::kRequestNotUnderstood;
  }
}

CompletionCode EmulatedServer::State::GetDirectoryPath(
    std::span<const uint8_t> body, std::span<uint8_t> reply) {
  if (body.size() < 2) return CompletionCode::kRequestNotUnderstood;
  const auto room = ReplyRoom(reply, 0);
  if (!room) return CompletionCode::kRequestNotUnderstood;
  const NetworkDrive* drive = handles.DriveOf(body[1]);
  if (drive == nullptr) return CompletionCode::kBadDirectoryHandle;

  const std::string& path = drive->server_path;
  if (path.size() > 255 || 1 + path.size() > room->size()) {
    return CompletionCode::kRequestNotUnderstood;
  }
  (*room)[0] = static_cast<uint8_t>(path.size());
  std::memcpy(room->data() + 1, path.data(), path.size());
  return CompletionCode::kSuccess;
}

// Body: 13h, the source handle, a drive letter, the path length, the path.
// Reply room: the new handle and its rights mask.
CompletionCode EmulatedServer::State::AllocateTemporaryHandle(
    std::span<const uint8_t> body, std::span<uint8_t> reply) {
  if (body.size() < 4) return CompletionCode::kRequestNotUnderstood;
  const size_t path_length = body[3];
  if (path_length > body.size() - 4) return CompletionCode::kInvalidPath;
  const auto room = ReplyRoom(reply, 2);
  if (!room) return CompletionCode::kRequestNotUnderstood;
  const std::string_view path(reinterpret_cast<const char*>(body.data() + 4),
                              path_length);
  uint8_t handle = 0;
  if (const CompletionCode code =
          handles.AllocateTemporary(body[1], path, handle);
      code != CompletionCode::kSuccess) {
    return code;
  }
  (*room)[0] = handle;
  (*room)[1] = kAllRights;
  return CompletionCode::kSuccess;
}

// Body: 14h and the handle.
CompletionCode EmulatedServer::State::DeallocateHandle(
    std::span<const uint8_t> body) {
  if (body.size() < 2) return CompletionCode::kRequestNotUnderstood;
  return handles.Deallocate(body[1]);
}

// Body: 15h and a directory handle. The counts are the file system's that
// holds the handle's directory, asked of the open directory itself.
CompletionCode EmulatedServer::State::GetVolumeInformation(
    std::span<const uint8_t> body, std::span<uint8_t> reply) {
  namespace at = volume_reply;
  if (body.size() < 2) return CompletionCode::kRequestNotUnderstood;
  const auto room = ReplyRoom(reply, at::kRoom);
  if (!room) return CompletionCode::kRequestNotUnderstood;
  ServerDirectory directory;
  if (const CompletionCode code =
          handles.Resolve(body[1], "", false, directory);
      code != CompletionCode::kSuccess) {
    return code;
  }
  struct statvfs fs {};
  if (fstatvfs(directory.directory.fd, &fs) != 0) {
    return CompletionCode::kDirectoryIoError;
  }
  uint8_t* out = room->data() - 2;
  std::memset(out + 2, 0, at::kRoom);
  const uint64_t fragment = FragmentSize(fs);
  WriteHighFirst16(out + at::kSectorsPerBlock, at::HeldWord(fragment / 512));
  WriteHighFirst16(out + at::kTotalBlocks, at::HeldWord(fs.f_blocks));
  WriteHighFirst16(out + at::kFreeBlocks, at::HeldWord(fs.f_bavail));
  WriteHighFirst16(out + at::kTotalEntries, at::HeldWord(fs.f_files));
  WriteHighFirst16(out + at::kFreeEntries, at::HeldWord(fs.f_ffree));
  const std::string& name = drives.volumes()[directory.volume].name;
  std::memcpy(out + at::kName, name.data(),
              std::min(name.size(), at::kNameWidth));
  WriteHighFirst64(out + at::kAllEntries, fs.f_files);
  WriteHighFirst64(out + at::kAllFreeEntries, fs.f_ffree);
  return CompletionCode::kSuccess;
}

CompletionCode EmulatedServer::ServerServices(std::span<const uint8_t> request,
                                              std::span<uint8_t> reply) {
  const auto body = RequestBody(request);
  if (!body) return CompletionCode::kRequestNotUnderstood;
  switch ((*body)[0]) {
    case kScanFileInformation:
      return state_->ScanFileInformation(*body, reply);
    case kGetBinderyObjectName:
      return state_->GetObjectName(*body, reply);
    default:
      return CompletionCode::kRequestNotUnderstood;
  }
}

CompletionCode EmulatedServer::State::ScanFileInformation(
    std::span<const uint8_t> body, std::span<uint8_t> reply) {
  if (body.size() < kScanFixedPart)
    return CompletionCode::kRequestNotUnderstood;
  const size_t path_length = body[5];
  if (path_length > body.size() - kScanFixedPart)
    return CompletionCode::kInvalidPath;
  const auto room = ReplyRoom(reply, scan_reply::kRoom);
  if (!room) return CompletionCode::kRequestNotUnderstood;

  FileScanRequest scan;
  scan.sequence = ReadHighFirst16(body.data() + 1);
  scan.handle = body[3];
  scan.search_attributes = body[4];
  // data() + 6, not body[6]: an empty path may end the span there.
  scan.path = std::string_view(
      reinterpret_cast<const char*>(body.data() + kScanFixedPart), path_length);

  const ScanStep step = scanner.Next(scan);
  if (step.entry_unread) {
    // Only the sequence number, for the next request to go on after it.
    WriteHighFirst16(room->data() - 2 + scan_reply::kSequence, step.sequence);
    return step.code;
  }
  if (step.code != CompletionCode::kSuccess) return step.code;
  WriteScanReply(*room, step.sequence, *step.entry, step.blocks);
  return CompletionCode::kSuccess;
}

CompletionCode EmulatedServer::State::GetObjectName(
    std::span<const uint8_t> body, std::span<uint8_t> reply) {
  if (body.size() < 5) return CompletionCode::kRequestNotUnderstood;
  const auto room = ReplyRoom(reply, kObjectNameReplySize);
  if (!room) return CompletionCode::kRequestNotUnderstood;

  const NameField& name = FindName(ReadHighFirst32(body.data() + 1));
  if (!name.known) return CompletionCode::kNoSuchObject;

  uint8_t* out = room->data();
  std::memcpy(out, body.data() + 1, 4);  // the ID as it came
  WriteHighFirst16(out + 4, kUserObjectType);
  std::memcpy(out + 6, name.bytes.data(), kObjectNameWidth);
  return CompletionCode::kSuccess;
}

}  // namespace plenzor::platform
