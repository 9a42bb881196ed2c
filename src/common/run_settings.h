// The run's settings, read from the command line once and never changed
// after (besides ReportFileFullPath, fixed when the run starts).
#pragma once

#include <string>

namespace plenzor {

struct RunSettings {
  std::string ProgramTitle = "Plenzor 1.00";
  std::string NoticeLine = "(c) 2026 The Plenzor developers";
  std::string ReportFileName = "PLENZOR.DAT";
  // Where the report file lives for the whole run: ReportFileName taken
  // against the current drive's current directory when the run starts.
  std::string ReportFileFullPath;
  // The export file ("/E:"), when one was asked for.
  bool has_export_file = false;
  std::string ExportFileName;
  // The history file ("/H:"), when one was asked for.
  bool has_history_file = false;
  std::string HistoryFileName;
  // The depth of the figures per directory in the export and history
  // ("/D:"), 0 when not asked for.
  int depth = 0;
  bool SilentMode = false;
  std::string DriveSpec;
};

}  // namespace plenzor
