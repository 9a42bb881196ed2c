// The command tail: the drive argument first, "/S", "/O:", "/E:", "/H:" and
// "/D:" anywhere.
#pragma once

#include <string>
#include <string_view>

namespace plenzor {

struct CommandLine {
  std::string CommandText;  // leading blanks removed, upper-cased
  bool SilentMode = false;
  bool has_report_file = false;   // "/O:" was given
  std::string ReportFileName;     // when has_report_file
  bool has_export_file = false;   // "/E:" was given
  std::string ExportFileName;     // when has_export_file
  bool has_history_file = false;  // "/H:" was given
  std::string HistoryFileName;    // when has_history_file
  bool has_depth = false;         // "/D:" was given
  std::string DepthText;          // when has_depth: up to the next blank
  bool accepted = false;          // the drive argument was accepted
  std::string DriveSpec;          // when accepted
};

// Upper case in code page 437: a-z and the seven lower-case letters that
// have an upper-case form there.
std::string UpperCase437(std::string_view text);

CommandLine ParseCommandLine(std::string_view command_tail);

}  // namespace plenzor
