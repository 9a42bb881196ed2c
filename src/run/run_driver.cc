#include "run/run_driver.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/run_settings.h"
#include "common/run_time_error.h"
#include "common/usage_figures.h"
#include "netware/allocation_unit.h"
#include "netware/scan_info.h"
#include "netware/shell_gateway.h"
#include "netware/volume_path.h"
#include "report/bad_file_name.h"
#include "report/clock_text.h"
#include "report/directory_report.h"
#include "report/directory_usage.h"
#include "report/number_text.h"
#include "report/output_channel.h"
#include "report/owner_by_block.h"
#include "report/owner_summary.h"
#include "report/owner_table.h"
#include "report/usage_export.h"
#include "report/usage_growth.h"
#include "report/usage_page.h"
#include "run/command_line.h"
#include "run/depth_bound.h"
#include "run/export_file.h"
#include "run/history_file.h"
#include "scan/directory_walk.h"
#include "scan/file_scan.h"
#include "scan/root_sub_dirs.h"
#include "scan/scan_messages.h"
#include "scan/server_path.h"

namespace plenzor {

namespace {

void PrintBanner(report::OutputChannel& console, const RunSettings& settings,
                 platform::Dos& dos) {
  console.PrintText(settings.ProgramTitle);
  console.PrintText(" started at ");
  console.PrintText(report::TimeText(dos));
  console.EndLine();
  console.PrintText(settings.NoticeLine);
  console.EndLine();
}

void PrintUsage(report::OutputChannel& console, const RunSettings& settings) {
  const std::string lines[] = {
      settings.ProgramTitle,
      settings.NoticeLine,
      "Usage: Plenzor d: [/o:filename] [/s]",
      "",
      "d: is the drive to analyze",
      "/o:filename (optional) is the output file name (PLENZOR.DAT by default)",
      "/s (optional) suppresses output to the screen during analysis",
  };
  for (const std::string& line : lines) {
    console.PrintText(line);
    console.EndLine();
  }
}

// The depth of /D:, a whole number from 1 to report::kLargestDepth; any
// other text ends the run before anything is counted.
int DepthOf(const std::string& text) {
  int depth = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || depth > report::kLargestDepth) {
      depth = 0;
      break;
    }
    depth = depth * 10 + (c - '0');
  }
  if (depth < 1 || depth > report::kLargestDepth) {
    RaiseRunTimeError(
        ErrorNumber::kIllegalFunctionCall, FailurePlace::kDepthOption,
        "/D: takes a depth from 1 to " + std::to_string(report::kLargestDepth) +
            ", not \"" + text + "\"");
  }
  return depth;
}

// The report file's full path, fixed once: later changes of directory do not
// move it. A name the first report will refuse is kept as it is, so that
// report gives its error.
std::string FixReportFileFullPath(platform::Dos& dos, const std::string& name) {
  if (report::IsBadFileName(name)) return name;
  std::string full;
  if (dos.TrueName(name, full) != platform::DosError::kNone) return name;
  return full;
}

// TotalFiles, TotalSize and TotalDiskSpace grow by BranchFiles, BranchSize
// and BranchDiskSpace (and the run's allocated bytes by the block's); then
// the block's totals are cleared. Returns false when a total saturated.
bool FoldIntoTotals(report::Accounts& accounts, UsageFigures& totals) {
  const bool exact = totals.Add(accounts.block);
  accounts.ClearBlock();
  return exact;
}

// Said whatever silent mode says: figures that stopped at their largest
// value are lower bounds, and the run's exit status says so too.
void PrintSaturated(report::OutputChannel& console) {
  console.PrintText(
      "Some figures reached their largest value and are shown at that value");
  console.EndLine();
}

// The export and the history, when asked for: their files, checked before
// anything is counted, and what they are made of.
struct Export {
  std::unique_ptr<ExportFile> file;
  std::unique_ptr<HistoryFile> history;
  report::OwnerByBlock by_block;  // kept only for an export or a history
  // Kept only with /D: and an export or a history.
  std::unique_ptr<report::DirectoryUsage> by_directory;
  report::ExportRun run;
};

// The runs of the history the page draws the volume's disk space over.
constexpr size_t kHistoryLinePoints = 52;

void PrepareExport(platform::Dos& dos, platform::HistoryStore* store,
                   const RunSettings& settings, report::Accounts& accounts,
                   Export& out) {
  if (!settings.has_export_file && !settings.has_history_file) return;
  if (settings.has_export_file) {
    out.file = std::make_unique<ExportFile>(dos, settings.ExportFileName,
                                            settings.ReportFileFullPath);
  }
  if (settings.has_history_file) {
    if (store == nullptr) {
      RaiseRunTimeError(ErrorNumber::kBadFileName,
                        FailurePlace::kHistoryBadName);
    }
    out.history = std::make_unique<HistoryFile>(
        dos, *store, settings.HistoryFileName, settings.ReportFileFullPath,
        out.file ? out.file->full_path() : std::string());
  }
  accounts.by_block = &out.by_block;
  if (settings.depth != 0) {
    out.by_directory = std::make_unique<report::DirectoryUsage>(settings.depth);
    accounts.by_directory = out.by_directory.get();
  }
  out.run.started = report::IsoTimeText(dos.GetDate(), dos.GetTime());
  out.run.drive = settings.DriveSpec;
  out.run.allocation_unit = accounts.AllocationUnit;
}

// The history first takes the run (not yet for good), giving what changed
// since its last run of the volume; then the export is written with those
// changes; the run is in the history for good only once the export is.
void WriteExport(Export& made, const UsageFigures& totals,
                 const report::OwnerTable& owners,
                 const report::PageHeader& header) {
  report::UsageGrowth growth;
  if (made.history) {
    const platform::HistoryRun record = report::HistoryRecord(
        made.run, made.by_block, totals, made.by_directory.get());
    platform::HistoryRun previous;
    bool found = false;
    made.history->Begin(record, previous, found, kHistoryLinePoints,
                        growth.line);
    if (found) {
      std::vector<platform::HistoryPoint> line = std::move(growth.line);
      growth = report::CompareRuns(record, previous);
      growth.line = std::move(line);
    }
  }
  const report::UsageGrowth* changes = made.history ? &growth : nullptr;
  if (made.file) {
    const std::string& full_path = made.file->full_path();
    const report::DirectoryUsage* directories = made.by_directory.get();
    if (report::IsHtmlExportName(full_path)) {
      made.file->Write(report::UsagePage(made.run, header, made.by_block,
                                         owners, totals, changes, directories));
    } else if (report::IsJsonExportName(full_path)) {
      made.file->Write([&](report::TextSink& sink) {
        report::JsonExport(sink, made.run, made.by_block, totals, changes,
                           directories);
      });
    } else {
      made.file->Write([&](report::TextSink& sink) {
        report::CsvExport(sink, made.by_block, totals, changes, directories);
      });
    }
  }
  if (made.history) made.history->Commit();
}

// The first block, the root's own files: counted unless its scan path would
// not fit the request.
void CountRootFiles(scan::ScanContext& context, const std::string& root,
                    std::string_view VolumePath,
                    netware::ScanInfoRequest& ScanInfoRequest,
                    netware::ScanInfoReply& ScanInfoReply) {
  const std::string root_scan_path = scan::RootScanPath(VolumePath);
  if (root_scan_path.size() > netware::kScanPathField) {
    scan::PrintSkippedForLength(context, root);
    return;
  }
  scan::BeginDirectory(context, root);
  netware::PrepareScan(ScanInfoRequest, ScanInfoReply, root_scan_path);
  scan::ScanRootFiles(context, ScanInfoRequest, ScanInfoReply);
}

// Everything after the command line was accepted.
// Block 0 is the root's own files, then each root sub-directory with its
// whole sub-tree. Every block ends alike: its report line, its figures for
// the export, its totals folded into the grand totals. Returns false when a
// grand total saturated.
bool CountBlocks(scan::ScanContext& context, report::DirectoryReport& report,
                 const std::string& root, const std::string& VolumePath,
                 const std::vector<std::string>& RootSubDirList,
                 netware::ScanInfoRequest& ScanInfoRequest,
                 netware::ScanInfoReply& ScanInfoReply,
                 platform::Dos::ProgressFigures& progress,
                 report::OwnerByBlock& by_block, UsageFigures& totals) {
  report::Accounts& accounts = context.accounts;
  bool totals_exact = true;
  for (size_t block = 0; block <= RootSubDirList.size(); ++block) {
    const std::string_view label =
        block == 0 ? std::string_view("Root Directory")
                   : std::string_view(RootSubDirList[block - 1]);
    progress.blocks_done = block;
    progress.block = label;
    if (block == 0) {
      CountRootFiles(context, root, VolumePath, ScanInfoRequest, ScanInfoReply);
    } else {
      // The walk enters the block's directory itself; one that cannot be
      // entered gets its "Skipped" line there and the block counts nothing.
      scan::WalkDirectory(context, root + RootSubDirList[block - 1] + "\\",
                          VolumePath, ScanInfoRequest, ScanInfoReply);
    }
    report.ReportDirectory(accounts.block, label);
    if (accounts.by_block != nullptr) by_block.EndBlock(label, accounts.block);
    if (!FoldIntoTotals(accounts, totals)) totals_exact = false;
  }
  return totals_exact;
}

Ending CountVolume(platform::Dos& dos, platform::HistoryStore* history,
                   netware::ShellGateway& gateway, report::Channels& channels,
                   report::OutputChannel& console, RunSettings& settings) {
  report::Accounts accounts;
  netware::GetAllocationUnit(dos, settings.DriveSpec.substr(0, 1),
                             accounts.AllocationUnit);
  settings.ReportFileFullPath =
      FixReportFileFullPath(dos, settings.ReportFileName);

  Export export_made;
  PrepareExport(dos, history, settings, accounts, export_made);

  std::vector<std::string> RootSubDirList;
  const std::string root = settings.DriveSpec + "\\";
  if (const DosResult entered = dos.ChangeDirectory(root); !entered.ok()) {
    RaiseDosError(entered, FailurePlace::kChangeToDriveRoot);
  }

  uint16_t DirHandle = 0;
  uint16_t CCode = 0;
  std::string VolumePath;
  netware::GetVolumePath(gateway, settings.DriveSpec, DirHandle, VolumePath,
                         CCode);
  if (CCode != 0) {
    console.PrintText("Failure. CCode% =");
    console.PrintNumber(CCode);
    console.EndLine();
    return Ending::kVolumePathFailure;
  }
  // Only an export or a history keeps the directories.
  if (export_made.by_directory) {
    CheckDepthBound(gateway, DirHandle, settings.depth);
  }
  export_made.run.volume_path = VolumePath;

  scan::Omissions omissions;
  scan::ScanContext context{dos,      gateway,  console,
                            settings, accounts, omissions};
  netware::ScanInfoRequest ScanInfoRequest;
  netware::ScanInfoReply ScanInfoReply;
  netware::SetScanHandle(ScanInfoRequest, static_cast<uint8_t>(DirHandle));

  scan::GetRootSubDirs(dos, console, RootSubDirList, settings.DriveSpec);

  // A silent run says how far it has come where someone can see it; the
  // line goes at every ending.
  platform::Dos::ProgressFigures progress;
  progress.blocks_listed = RootSubDirList.size() + 1;
  struct ProgressEnd {
    platform::Dos& dos;
    ~ProgressEnd() { dos.EndProgress(); }
  } progress_end{dos};
  if (settings.SilentMode) context.progress = &progress;

  report::DirectoryReport report(dos, channels, console, settings);
  UsageFigures totals;  // the grand totals
  bool totals_saturated = false;

  if (!CountBlocks(context, report, root, VolumePath, RootSubDirList,
                   ScanInfoRequest, ScanInfoReply, progress,
                   export_made.by_block, totals)) {
    totals_saturated = true;
  }

  const bool saturated = accounts.AnySaturated() || totals_saturated;
  if (saturated) PrintSaturated(console);
  report::OwnerSummary(channels, console, settings, totals,
                       accounts.OwnerTable);
  WriteExport(export_made, totals, accounts.OwnerTable,
              {report.FirstLine(), settings.NoticeLine, saturated});
  return omissions.Any() || saturated ? Ending::kNormalWithOmissions
                                      : Ending::kNormal;
}

void PrintUntrappedFailure(platform::Dos& dos, ErrorNumber number,
                           uint32_t address) {
  std::string message = "Error" + report::NumberText(NumberOf(number));
  if (address != 0) {
    message += " at pgm-ctr:" + report::NumberText(address);
  }
  message += "\n";
  dos.WriteScreen(message);
}

}  // namespace

Ending RunProgram(platform::Dos& dos, platform::NetWareShell& shell,
                  platform::HistoryStore* history) {
  RunSettings settings;
  report::Channels channels(dos);
  netware::ShellGateway gateway(shell);
  report::OutputChannel* console = nullptr;
  try {
    console = &channels.OpenConsole();
    PrintBanner(*console, settings, dos);

    const CommandLine line = ParseCommandLine(dos.CommandTail());
    settings.SilentMode = line.SilentMode;
    if (line.has_report_file) settings.ReportFileName = line.ReportFileName;
    settings.has_export_file = line.has_export_file;
    settings.ExportFileName = line.ExportFileName;
    settings.has_history_file = line.has_history_file;
    settings.HistoryFileName = line.HistoryFileName;
    if (!line.accepted) {
      PrintUsage(*console, settings);
      return Ending::kUsage;
    }
    if (line.has_depth) settings.depth = DepthOf(line.DepthText);
    settings.DriveSpec = line.DriveSpec;
    return CountVolume(dos, history, gateway, channels, *console, settings);
  } catch (const FarExit&) {
    if (!settings.SilentMode) {
      console->PrintText(" Exit Far Reached");
      console->EndLine();
    }
    return Ending::kFarExit;
  } catch (const RunEndedByTrap&) {
    return Ending::kRootSubDirsTrap;
  } catch (const RunTimeError& error) {
    PrintUntrappedFailure(dos, error.number, error.address());
    // One more line, for the person at the terminal: what failed on the
    // host, and why, as the failure said it when it was raised.
    if (!error.detail.empty()) dos.WriteScreen(error.detail + "\n");
    return Ending::kUntrappedFailure;
  } catch (const std::bad_alloc&) {
    PrintUntrappedFailure(dos, ErrorNumber::kOutOfMemory, 0);
    return Ending::kUntrappedFailure;
  }
}

}  // namespace plenzor
