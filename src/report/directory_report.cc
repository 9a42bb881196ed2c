#include "report/directory_report.h"

#include "common/run_time_error.h"
#include "report/bad_file_name.h"
#include "report/clock_text.h"
#include "report/number_text.h"
#include "report/report_file.h"
#include "report/report_layout.h"

namespace plenzor::report {
namespace {

// Attribute masks of the existence tests: normal entries only, and every
// kind of entry a name can belong to.
constexpr uint8_t kNormalEntries = 0x00;
constexpr uint8_t kAnyEntry =
    platform::kAttrHidden | platform::kAttrSystem | platform::kAttrDirectory;

}  // namespace

void DirectoryReport::StartReportFile() {
  if (IsBadFileName(settings_.ReportFileName)) {
    RaiseRunTimeError(ErrorNumber::kBadFileName, FailurePlace::kReportBadName);
  }
  std::string_view path = ReportFilePath(settings_);
  uint8_t attribute = 0;
  // The old report is deleted, so the new one is created afresh; a hidden or
  // system file, or a directory, of that name is left to the open to judge.
  bool exclusive = true;
  if (dos_.QueryAttribute(path, kNormalEntries, attribute) ==
      platform::DosError::kNone) {
    if (const DosResult deleted = dos_.DeleteFile(path); !deleted.ok()) {
      RaiseDosError(deleted, FailurePlace::kReportDelete);
    }
  } else if (dos_.QueryAttribute(path, kAnyEntry, attribute) ==
             platform::DosError::kNone) {
    exclusive = false;
  }
  OutputChannel& file = channels_.OpenReplace(path, exclusive);
  WriteAndClose(channels_, file, [&](OutputChannel& out) {
    std::string time = TimeText(dos_);
    std::string date = DateText(dos_);
    first_line_ = settings_.ProgramTitle + " run at " + time + " on " + date;
    out.PrintText(first_line_);
    out.EndLine();
    out.PrintText(settings_.NoticeLine);
    out.EndLine();
    out.EndLine();
    PrintHeadingLine(out, "Directory");
    out.EndLine();
  });
}

void DirectoryReport::ReportDirectory(const UsageFigures& totals,
                                      std::string_view label) {
  const int64_t BranchFiles = totals.files;
  const int64_t BranchSize = totals.bytes;
  const int64_t BranchDiskSpace = totals.disk_space;
  if (!header_written_) {
    StartReportFile();
    header_written_ = true;
  }
  if (!settings_.SilentMode) {
    console_.PrintText(label);
    console_.PrintTab(kConsoleBlockFiguresColumn);
    console_.PrintText("Files: ");
    console_.PrintText(MaskedNumber(kFilesMask, BranchFiles));
    console_.PrintText(" Size: ");
    console_.PrintText(MaskedNumber(kBytesMask, BranchSize));
    console_.PrintText(" Disk Size: ");
    console_.PrintText(MaskedNumber(kBytesMask, BranchDiskSpace));
    console_.EndLine();
    // Out before the report has the block: the console never lags behind
    // it, whatever ends the run.
    console_.PutOut();
  }
  OutputChannel& file = channels_.OpenAppend(ReportFilePath(settings_));
  WriteAndClose(channels_, file, [&](OutputChannel& out) {
    out.PrintText(label);
    out.PrintTab(kBlockFiguresColumn);
    out.PrintText(MaskedNumber(kBlockFilesMask, BranchFiles));
    out.PrintText(MaskedNumber(kBytesMask, BranchSize));
    out.PrintText(MaskedNumber(kBytesMask, BranchDiskSpace));
    out.EndLine();
  });
}

}  // namespace plenzor::report
