#include "scan/directory_walk.h"

#include <string>
#include <vector>

#include "common/run_time_error.h"
#include "scan/file_scan.h"
#include "scan/scan_messages.h"
#include "scan/server_path.h"
#include "scan/sub_directories.h"

namespace plenzor::scan {

void WalkDirectory(ScanContext& context, std::string_view directory_path,
                   std::string_view VolumePath,
                   netware::ScanInfoRequest& ScanInfoRequest,
                   netware::ScanInfoReply& ScanInfoReply) {
  std::string display_path(directory_path);
  if (display_path.empty() || display_path.back() != '\\') display_path += '\\';

  const std::string server_path = ServerScanPath(VolumePath, display_path);
  if (server_path.size() > netware::kScanPathField) {
    PrintSkippedForLength(context, display_path);
    return;
  }

  if (const platform::DosError error = context.dos.ChangeDirectory(display_path);
      error != platform::DosError::kNone) {
    PrintSkippedForError(context, display_path, ErrorNumberFor(error));
    return;
  }

  const std::vector<std::string> SubDirNames =
      ListSubDirectories(context.dos, display_path + "*.*");

  if (!context.settings.SilentMode) {
    context.ConsoleChannel.PrintText(display_path);
    context.ConsoleChannel.EndLine();
  }

  netware::PrepareScan(ScanInfoRequest, ScanInfoReply, server_path);
  ScanDirectoryFiles(context, ScanInfoRequest, ScanInfoReply);

  for (const std::string& name : SubDirNames) {
    WalkDirectory(context, display_path + name, VolumePath, ScanInfoRequest,
                  ScanInfoReply);
  }
}

}  // namespace plenzor::scan
