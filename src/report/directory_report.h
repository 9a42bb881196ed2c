// One line per directory block, on the console (unless silent) and appended
// to the report file; the first block of a run starts the report file with
// its five header lines.
#pragma once

#include <string>
#include <string_view>

#include "common/run_settings.h"
#include "common/usage_figures.h"
#include "platform/dos.h"
#include "report/output_channel.h"
#include "report/owner_table.h"

namespace plenzor::report {

class DirectoryReport {
 public:
  DirectoryReport(platform::Dos& dos, Channels& channels,
                  OutputChannel& console, const RunSettings& settings)
      : dos_(dos),
        channels_(channels),
        console_(console),
        settings_(settings) {}

  // The block's BranchFiles, BranchSize and BranchDiskSpace are the files,
  // bytes and disk space of `totals`. Uses the report file at
  // settings.ReportFileFullPath. Failures are run-time errors (RunTimeError).
  void ReportDirectory(const UsageFigures& totals, std::string_view label);

  // The report file's first line as the first call wrote it (the time
  // and date it was started at); empty before.
  const std::string& FirstLine() const { return first_line_; }

 private:
  void StartReportFile();
  platform::Dos& dos_;
  Channels& channels_;
  OutputChannel& console_;
  const RunSettings& settings_;
  bool header_written_ = false;
  std::string first_line_;
};

}  // namespace plenzor::report
