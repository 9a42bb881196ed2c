// A RecordingShell that answers from scripted tables, with the byte layout
// of the real server's replies: Get Directory Handle per drive, Get
// Directory Path (E2h 01h) and Get Volume Information (E2h 15h) per handle,
// Scan File Information (E3h 0Fh) per scan path, Get Bindery Object Name
// (E3h 36h) per object ID. What is not scripted gets the real server's
// code: 9Bh for a handle, 9Ch for a scan path, FCh for an owner. A request
// whose length or reply room is wrong gets FBh.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "testing/recording_shell.h"

namespace plenzor::testing {

// One file a scan gives.
struct ScanFile {
  std::string name;  // cut to the 14 bytes of the reply's field as the
                     // server cuts it (CutEscapedName)
  uint64_t size = 0;
  uint32_t owner = 0;  // the bindery object ID
  uint8_t attribute = platform::kAttrArchive;
  uint64_t allocated = 0;  // the bytes the file system allocated
};

// What Get Volume Information says of a volume, as the server has it from
// the file system: blocks of sectors_per_block sectors of 512 bytes.
struct ScriptedVolume {
  std::string name;
  uint64_t sectors_per_block = 8;
  uint64_t total_blocks = 0;
  uint64_t free_blocks = 0;
  uint64_t total_entries = 0;
  uint64_t free_entries = 0;
};

class ScriptedShell : public RecordingShell {
 public:
  // Get Directory Handle. An unscripted drive gets handle_answer and
  // flags_answer.
  void SetHandle(uint8_t drive, uint8_t handle, uint8_t flags = 0);
  // Get Directory Path of a handle: its path text, or a completion code.
  void SetVolumePath(uint8_t handle, std::string path);
  void SetVolumePathCode(uint8_t handle, uint8_t code);
  // Get Volume Information of a handle.
  void SetVolume(uint8_t handle, ScriptedVolume volume);

  // The files a scan of `path` (the request's path text, e.g. "SYS:A/*")
  // gives, in order; after the last, FFh. Each reply's sequence number is
  // the file's position in the list (the real server's counts every entry
  // of the directory); a request carrying n asks for the file after n.
  void SetFiles(const std::string& path, std::vector<ScanFile> files);
  // The request for the entry at `position` (0: the scan's first request)
  // answers `code` instead: once, or on every such request. A path with
  // only a code is a scan of no files.
  void SetScanCode(const std::string& path, uint8_t code, size_t position = 0,
                   bool every_request = false);

  // Get Bindery Object Name of an object ID: a name, or a completion code.
  void SetOwner(uint32_t id, std::string name);
  void SetOwnerCode(uint32_t id, uint8_t code);

  // The recorded requests read back, in order.
  std::vector<std::string> ScanPaths() const;   // of every scan request
  std::vector<uint16_t> ScanSequences() const;  // of every scan request
  std::vector<uint32_t> OwnerLookups() const;   // of every name request

  platform::DirectoryHandle GetDirectoryHandle(uint8_t drive) override;
  platform::CompletionCode DirectoryServices(std::span<const uint8_t> request,
                                             std::span<uint8_t> reply) override;
  platform::CompletionCode ServerServices(std::span<const uint8_t> request,
                                          std::span<uint8_t> reply) override;

 private:
  struct ScanCode {
    uint8_t code = 0;
    size_t position = 0;
    bool every_request = false;
    bool answered = false;
  };
  struct Scan {
    std::vector<ScanFile> files;
    std::optional<ScanCode> code;
  };
  struct Named {
    std::string name;
    uint8_t code = 0;  // 0: the name is the answer
  };

  platform::CompletionCode ScanFileInformation(std::span<const uint8_t> body,
                                               std::span<uint8_t> reply);
  platform::CompletionCode ObjectName(std::span<const uint8_t> body,
                                      std::span<uint8_t> reply);
  platform::CompletionCode VolumeInformation(std::span<const uint8_t> body,
                                             std::span<uint8_t> reply);

  std::map<uint8_t, platform::DirectoryHandle> handles_;
  std::map<uint8_t, Named> volume_paths_;
  std::map<uint8_t, ScriptedVolume> volumes_;
  std::map<std::string, Scan> scans_;
  std::map<uint32_t, Named> owners_;
};

}  // namespace plenzor::testing
