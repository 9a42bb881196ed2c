// The report file as the directory report and the owner summary write it:
// opened, written and closed again for each group of lines.
#pragma once

#include <string_view>

#include "common/run_settings.h"
#include "report/output_channel.h"
#include "report/report_layout.h"

namespace plenzor::report {

// Where every delete, create and append of the run goes: the full path fixed
// when the run started, or the name itself when none was fixed.
inline std::string_view ReportFilePath(const RunSettings& settings) {
  return settings.ReportFileFullPath.empty() ? settings.ReportFileName
                                             : settings.ReportFileFullPath;
}

// Lets `lines` print on the open file channel, then closes it. When a line
// fails, the channel is still closed (quietly, without the line it was
// building) and the failure goes on.
template <typename Lines>
void WriteAndClose(Channels& channels, OutputChannel& file, Lines&& lines) {
  try {
    lines(file);
  } catch (...) {
    channels.CloseUnwinding(file);
    throw;
  }
  channels.CloseChannel(file);
}

// A heading line of the report: first_heading, then "Files", "File Size"
// and "Disk Space", each ending in the last column of the figures below it.
inline void PrintHeadingLine(OutputChannel& out,
                             std::string_view first_heading) {
  out.PrintText(first_heading);
  out.PrintTab(kFilesHeadingColumn);
  out.PrintText("Files");
  out.PrintTab(kFileSizeHeadingColumn);
  out.PrintText("File Size");
  out.PrintTab(kDiskSpaceHeadingColumn);
  out.PrintText("Disk Space");
  out.EndLine();
}

}  // namespace plenzor::report
