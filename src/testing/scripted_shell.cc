/*
 * Plays the server's side of the shell calls from tables that a test fills beforehand, keyed by
 * drive, handle, scan path or object ID. Each service call first records the request, then chooses
 * a handler by the first byte of the body, looks the key up and writes the reply from byte 2 on.
 * The read-back methods parse the recorded requests again instead of keeping lists of their own.
 * While answering, the tables stay as they were set, but for the mark that a scan's code has been
 * given.
 */
#include "testing/scripted_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/name_escape.h"
#include "platform/server/framing.h"
#include "platform/shell_records.h"

namespace plenzor::testing {

namespace {

using platform::CompletionCode;

using namespace platform::subfunction;

namespace at = platform::scan_reply;

// The name reply's room: ID, type, name.
constexpr size_t kObjectNameWidth = 48;
// 54 bytes in all; ObjectName writes the three fields at offsets 0, 4 and 6 of this room.
constexpr size_t kObjectNameRoom = 4 + 2 + kObjectNameWidth;
constexpr uint16_t kUserObjectType = 0x0001;

constexpr size_t kMostRequests = 100000;

CompletionCode Code(uint8_t code) { return static_cast<CompletionCode>(code); }

// The framing rules are the real server's.
bool HasRoom(std::span<uint8_t> reply, size_t needed) {
  return platform::ReplyRoom(reply, needed).has_value();
}

// The request's field of a scan: sequence (high byte first), handle,
// attributes, path length, path.
struct ScanFields {
  uint16_t sequence = 0;
  std::string path;
};

// The body must have at least 6 bytes. Bytes 01h 2Ch at 1 and 2 give sequence 300. The path length
// is cut to the bytes really there, so a recorded request that claims too much can still be read
// back.
ScanFields ReadScanBody(std::span<const uint8_t> body) {
  ScanFields fields;
  fields.sequence = static_cast<uint16_t>((body[1] << 8) | body[2]);
  const size_t length = std::min<size_t>(body[5], body.size() - 6);
  fields.path.assign(reinterpret_cast<const char*>(body.data() + 6), length);
  return fields;
}

std::optional<ScanFields> ReadScan(std::span<const uint8_t> request) {
  const auto body = platform::RequestBody(request);
  if (!body || body->size() < 6 || (*body)[0] != kScanFileInformation) {
    return std::nullopt;
  }
  return ReadScanBody(*body);
}

}  // namespace

void ScriptedShell::SetHandle(uint8_t drive, uint8_t handle, uint8_t flags) {
  handles_[drive] = {handle, flags};
}

// A path and a code share one entry per handle, so whichever was set last holds. Owners work the
// same way.
void ScriptedShell::SetVolumePath(uint8_t handle, std::string path) {
  volume_paths_[handle] = {std::move(path), 0};
}

void ScriptedShell::SetVolumePathCode(uint8_t handle, uint8_t code) {
  volume_paths_[handle] = {"", code};
}

void ScriptedShell::SetVolume(uint8_t handle, ScriptedVolume volume) {
  volumes_[handle] = std::move(volume);
}

void ScriptedShell::SetFiles(const std::string& path,
                             std::vector<ScanFile> files) {
  // Only the files are replaced: a code set for this path stays, so SetFiles and SetScanCode may
  // be called in either order.
  scans_[path].files = std::move(files);
}

void ScriptedShell::SetScanCode(const std::string& path, uint8_t code,
                                size_t position, bool every_request) {
  // There is one code per path; a new one replaces the old and counts as not yet given.
  scans_[path].code = ScanCode{code, position, every_request, false};
}

void ScriptedShell::SetOwner(uint32_t id, std::string name) {
  owners_[id] = {std::move(name), 0};
}

void ScriptedShell::SetOwnerCode(uint32_t id, uint8_t code) {
  owners_[id] = {"", code};
}

// Requests that were answered with an error are listed too, as they are recorded before they are
// judged.
std::vector<std::string> ScriptedShell::ScanPaths() const {
  std::vector<std::string> paths;
  for (const auto& request : requests) {
    if (const auto scan = ReadScan(request)) paths.push_back(scan->path);
  }
  return paths;
}

std::vector<uint16_t> ScriptedShell::ScanSequences() const {
  std::vector<uint16_t> sequences;
  for (const auto& request : requests) {
    if (const auto scan = ReadScan(request)) {
      sequences.push_back(scan->sequence);
    }
  }
  return sequences;
}

std::vector<uint32_t> ScriptedShell::OwnerLookups() const {
  std::vector<uint32_t> ids;
  for (const auto& request : requests) {
    const auto body = platform::RequestBody(request);
    // The subfunction byte and the four bytes of the ID make the 5 needed. Repeated IDs are kept,
    // so a test can see a name being asked for twice.
    if (body && body->size() >= 5 && (*body)[0] == kGetBinderyObjectName) {
      ids.push_back(platform::ReadHighFirst32(body->data() + 1));
    }
  }
  return ids;
}

platform::DirectoryHandle ScriptedShell::GetDirectoryHandle(uint8_t drive) {
  // Called even for a scripted drive, because it also records the drive in handle_drives.
  const platform::DirectoryHandle fallback =
      RecordingShell::GetDirectoryHandle(drive);
  const auto found = handles_.find(drive);
  return found == handles_.end() ? fallback : found->second;
}

CompletionCode ScriptedShell::DirectoryServices(
    std::span<const uint8_t> request, std::span<uint8_t> reply) {
  Remember(request, reply);
  const auto body = platform::RequestBody(request);
  if (body && body->size() >= 2 && (*body)[0] == kGetVolumeInformation) {
    return VolumeInformation(*body, reply);
  }
  if (!body || body->size() < 2 || (*body)[0] != kGetDirectoryPath) {
    return CompletionCode::kRequestNotUnderstood;
  }
  const auto found = volume_paths_.find((*body)[1]);
  if (found == volume_paths_.end()) return CompletionCode::kBadDirectoryHandle;
  if (found->second.code != 0) return Code(found->second.code);
  const std::string& path = found->second.name;
  // The length goes into a single byte, hence the limit of 255. "SYS:A" needs 6 bytes: the 5 in
  // reply[2], then the text from reply[3].
  if (path.size() > 255 || !HasRoom(reply, 1 + path.size())) {
    return CompletionCode::kRequestNotUnderstood;
  }
  reply[2] = static_cast<uint8_t>(path.size());
  std::memcpy(reply.data() + 3, path.data(), path.size());
  return CompletionCode::kSuccess;
}

CompletionCode ScriptedShell::ServerServices(std::span<const uint8_t> request,
                                             std::span<uint8_t> reply) {
  Remember(request, reply);
  // A client that never ends its scan fails the test instead of hanging it.
  if (requests.size() > kMostRequests) {
    // Reported once, at request 100001; those after it are only refused, so a runaway loop does
    // not flood the test's output. Directory requests count as well, since both services record
    // into one list.
    if (requests.size() == kMostRequests + 1) {
      ADD_FAILURE() << "more than " << kMostRequests << " shell requests";
    }
    return CompletionCode::kRequestNotUnderstood;
  }
  const auto body = platform::RequestBody(request);
  if (!body) return CompletionCode::kRequestNotUnderstood;
  switch ((*body)[0]) {
    case kScanFileInformation:
      return ScanFileInformation(*body, reply);
    case kGetBinderyObjectName:
      return ObjectName(*body, reply);
    default:
      return CompletionCode::kRequestNotUnderstood;
  }
}

CompletionCode ScriptedShell::ScanFileInformation(std::span<const uint8_t> body,
                                                  std::span<uint8_t> reply) {
  if (body.size() < 6) return CompletionCode::kRequestNotUnderstood;
  // A path said to be longer than the body is refused here, before ReadScanBody would cut it short
  // and look up a different path.
  if (body[5] > body.size() - 6) return CompletionCode::kInvalidPath;
  if (!HasRoom(reply, at::kRoom)) return CompletionCode::kRequestNotUnderstood;
  const ScanFields fields = ReadScanBody(body);
  const auto found = scans_.find(fields.path);
  if (found == scans_.end()) return CompletionCode::kInvalidPath;
  Scan& scan = found->second;

  // Sequence numbers are positions; FFFFh starts the scan.
  const size_t position =
      fields.sequence == 0xFFFF ? 0 : size_t{fields.sequence} + 1;
  // FFFFh asks for position 0, sequence 0 for position 1. The code is tested before the end of the
  // list, so with two files a code at position 2 replaces the "no more entries" answer. A code
  // given once lets the same request, sent again, get the file, as a retry would.
  if (scan.code && scan.code->position == position &&
      (scan.code->every_request || !scan.code->answered)) {
    scan.code->answered = true;
    return Code(scan.code->code);
  }
  if (position >= scan.files.size()) return CompletionCode::kNoMoreEntries;

  const ScanFile& file = scan.files[position];
  uint8_t* out = reply.data();
  // The caller's buffer may hold anything, so fields and name padding not written below must be
  // zeroed here. The offsets in `at` count from the start of the reply, while kRoom counts from
  // byte 2.
  std::memset(out + 2, 0, at::kRoom);
  // The client sends this number back in its next request, which moves the scan on by one file.
  platform::WriteHighFirst16(out + at::kSequence,
                             static_cast<uint16_t>(position));
  const std::string_view name =
      platform::CutEscapedName(file.name, at::kNameWidth);
  std::memcpy(out + at::kName, name.data(), name.size());
  out[at::kAttribute] = file.attribute;
  // The 64-bit size is split over two fields: 5368709120 bytes (5 GiB) go out as 1073741824 here
  // and 1 in kSizeHigh.
  platform::WriteHighFirst32(out + at::kSizeLow,
                             static_cast<uint32_t>(file.size));
  platform::WriteHighFirst32(out + at::kOwner, file.owner);
  platform::WriteHighFirst32(out + at::kSizeHigh,
                             static_cast<uint32_t>(file.size >> 32));
  platform::WriteHighFirst64(out + at::kAllocated, file.allocated);
  return CompletionCode::kSuccess;
}

CompletionCode ScriptedShell::VolumeInformation(std::span<const uint8_t> body,
                                                std::span<uint8_t> reply) {
  namespace at = platform::volume_reply;
  // `at` means volume_reply in this function and hides the file's alias for scan_reply. The caller
  // has already checked that body[1], the handle, is there.
  if (!HasRoom(reply, at::kRoom)) return CompletionCode::kRequestNotUnderstood;
  const auto found = volumes_.find(body[1]);
  if (found == volumes_.end()) return CompletionCode::kBadDirectoryHandle;
  const ScriptedVolume& volume = found->second;
  uint8_t* out = reply.data();
  std::memset(out + 2, 0, at::kRoom);
  platform::WriteHighFirst16(out + at::kSectorsPerBlock,
                             at::HeldWord(volume.sectors_per_block));
  platform::WriteHighFirst16(out + at::kTotalBlocks,
                             at::HeldWord(volume.total_blocks));
  platform::WriteHighFirst16(out + at::kFreeBlocks,
                             at::HeldWord(volume.free_blocks));
  platform::WriteHighFirst16(out + at::kTotalEntries,
                             at::HeldWord(volume.total_entries));
  platform::WriteHighFirst16(out + at::kFreeEntries,
                             at::HeldWord(volume.free_entries));
  // A longer name is cut, a shorter one keeps the zeros after it; one that fills the field has no
  // ending zero.
  std::memcpy(out + at::kName, volume.name.data(),
              std::min(volume.name.size(), at::kNameWidth));
  // The entry counts once more, in 64 bits, for a volume with more than the 65535 that a 16-bit
  // field can hold.
  platform::WriteHighFirst64(out + at::kAllEntries, volume.total_entries);
  platform::WriteHighFirst64(out + at::kAllFreeEntries, volume.free_entries);
  return CompletionCode::kSuccess;
}

CompletionCode ScriptedShell::ObjectName(std::span<const uint8_t> body,
                                         std::span<uint8_t> reply) {
  if (body.size() < 5 || !HasRoom(reply, kObjectNameRoom)) {
    return CompletionCode::kRequestNotUnderstood;
  }
  const auto found = owners_.find(platform::ReadHighFirst32(body.data() + 1));
  if (found == owners_.end()) return CompletionCode::kNoSuchObject;
  if (found->second.code != 0) return Code(found->second.code);
  const std::string& name = found->second.name;
  // Offsets here count from byte 2 of the reply, unlike those of the scan and volume replies.
  uint8_t* out = reply.data() + 2;
  std::memcpy(out, body.data() + 1, 4);  // the ID as it came
  platform::WriteHighFirst16(out + 4, kUserObjectType);
  std::memset(out + 6, 0, kObjectNameWidth);
  // A name of 50 bytes loses its last 2, and one of 48 or more leaves no zero at the end, so a
  // reader must go by the field's width.
  std::memcpy(out + 6, name.data(), std::min(name.size(), kObjectNameWidth));
  return CompletionCode::kSuccess;
}

}  // namespace plenzor::testing
