#include "scan/directory_walk.h"

#include <optional>
#include <string>
#include <vector>

#include "common/run_time_error.h"
#include "netware/directory_handle.h"
#include "scan/file_scan.h"
#include "scan/scan_messages.h"
#include "scan/server_path.h"
#include "scan/sub_directories.h"

namespace plenzor::scan {

namespace {

// What the server paths of a sub-tree are relative to: the drive's own
// handle and VolumePath, or a temporary handle taken for a directory deep
// enough that full paths below it would not fit the request.
struct ScanBase {
  uint8_t handle = 0;
  std::string directory;  // the base's DOS path, with its backslash
  std::string prefix;     // VolumePath for the drive's handle, else empty
};

// The server path of a directory (DOS path with its backslash) below the
// base, without the final "/*".
std::string PathBelow(const ScanBase& base, std::string_view directory) {
  std::string below(directory.substr(base.directory.size()));
  if (!below.empty() && below.back() == '\\') below.pop_back();
  for (char& c : below) {
    if (c == '\\') c = '/';
  }
  return JoinServerPath(base.prefix, below);
}

char DriveLetter(const ScanContext& context) {
  return context.settings.DriveSpec.empty() ? 'F'
                                            : context.settings.DriveSpec[0];
}

bool FitsTheRequest(const std::string& scan_path) {
  return scan_path.size() <= netware::kScanPathField;
}

// A temporary handle for one directory, given back when its level ends
// (also when Esc or a failure leaves the walk).
class TemporaryHandle {
 public:
  TemporaryHandle(netware::ShellGateway& gateway, const ScanBase& parent,
                  const std::string& directory, char drive_letter)
      : gateway_(gateway) {
    const std::string path = PathBelow(parent, directory);
    if (path.size() > netware::kScanPathField) return;
    uint16_t CCode = 0;
    netware::AllocTempDirHandle(gateway, parent.handle, drive_letter, path,
                                base_.handle, CCode);
    if (CCode == 0) {
      base_.directory = directory;
      allocated_ = true;
    }
  }
  ~TemporaryHandle() {
    if (!allocated_) return;
    uint16_t CCode = 0;
    netware::DeallocDirHandle(gateway_, base_.handle, CCode);
  }
  TemporaryHandle(const TemporaryHandle&) = delete;
  TemporaryHandle& operator=(const TemporaryHandle&) = delete;

  const ScanBase* base() const { return allocated_ ? &base_ : nullptr; }

 private:
  netware::ShellGateway& gateway_;
  ScanBase base_;
  bool allocated_ = false;
};

void WalkLevel(ScanContext& context, std::string_view directory_path,
               const ScanBase& base, netware::ScanInfoRequest& ScanInfoRequest,
               netware::ScanInfoReply& ScanInfoReply) {
  std::string display_path(directory_path);
  if (display_path.empty() || display_path.back() != '\\') display_path += '\\';

  const std::string server_path = PathBelow(base, display_path) + "/*";
  if (!FitsTheRequest(server_path)) {
    PrintSkippedForLength(context, display_path);
    return;
  }

  if (const platform::DosError error =
          context.dos.ChangeDirectory(display_path);
      error != platform::DosError::kNone) {
    PrintSkippedForError(context, display_path, ErrorNumberFor(error));
    return;
  }

  platform::DosError search_failure = platform::DosError::kNone;
  const std::vector<std::string> SubDirNames =
      ListSubDirectories(context.dos, display_path + "*.*", search_failure);
  if (search_failure != platform::DosError::kNone) {
    // Not listed whole: which sub-directories it holds is not known, so the
    // directory is left out, and said, as one that cannot be entered.
    PrintSkippedForError(context, display_path, ErrorNumberFor(search_failure));
    return;
  }

  if (!context.settings.SilentMode) {
    context.ConsoleChannel.PrintText(display_path);
    context.ConsoleChannel.EndLine();
  }

  BeginDirectory(context, display_path);
  netware::SetScanHandle(ScanInfoRequest, base.handle);
  netware::PrepareScan(ScanInfoRequest, ScanInfoReply, server_path);
  ScanDirectoryFiles(context, ScanInfoRequest, ScanInfoReply);

  // Taken the first time a sub-directory's path would not fit, and kept
  // for the rest of this level's sub-directories.
  std::optional<TemporaryHandle> own;
  for (const std::string& name : SubDirNames) {
    const std::string child = display_path + name;
    const ScanBase* child_base = &base;
    if (!FitsTheRequest(PathBelow(base, child + "\\") + "/*")) {
      if (!own) {
        own.emplace(context.gateway, base, display_path,
                    context.settings.DriveSpec.empty()
                        ? 'F'
                        : context.settings.DriveSpec[0]);
      }
      if (own->base() != nullptr) child_base = own->base();
    }
    WalkLevel(context, child, *child_base, ScanInfoRequest, ScanInfoReply);
  }
}

}  // namespace

void WalkDirectory(ScanContext& context, std::string_view directory_path,
                   std::string_view VolumePath,
                   netware::ScanInfoRequest& ScanInfoRequest,
                   netware::ScanInfoReply& ScanInfoReply) {
  // The drive's root is the first base: its handle is the one the run
  // driver put in the request.
  ScanBase drive;
  drive.handle = netware::ScanHandle(ScanInfoRequest);
  const size_t colon = directory_path.find(':');
  drive.directory = std::string(directory_path.substr(
      0, colon == std::string_view::npos ? 0 : colon + 2));
  drive.prefix.assign(VolumePath);
  // A block whose own path from VolumePath would not fit is named relative
  // to a temporary handle for the drive's root, as any deeper directory is
  // relative to its parent's: only a name too long for a request itself is
  // left out.
  std::optional<TemporaryHandle> root;
  const ScanBase* base = &drive;
  std::string display_path(directory_path);
  if (display_path.empty() || display_path.back() != '\\') display_path += '\\';
  if (!FitsTheRequest(PathBelow(drive, display_path) + "/*")) {
    root.emplace(context.gateway, drive, drive.directory, DriveLetter(context));
    if (root->base() != nullptr) base = root->base();
  }
  WalkLevel(context, directory_path, *base, ScanInfoRequest, ScanInfoReply);
}

}  // namespace plenzor::scan
