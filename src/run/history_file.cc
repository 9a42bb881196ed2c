/*
 * Ties the history database to the run: the constructor vets the name and opens the store, Begin
 * starts adding the run, and Commit makes it last. Begin has to come before Commit, and begun_
 * tells the destructor whether an addition is still open. Failures are raised as run-time errors
 * that carry the place they came from.
 */
#include "run/history_file.h"

#include "common/run_time_error.h"
#include "report/bad_file_name.h"

namespace plenzor {
namespace {

using platform::DosError;
using platform::ExistingEntry;
using platform::FileTarget;

// The names the database makes beside its file: its rollback journal and,
// were it ever in that mode, its write-ahead log.
constexpr const char* kBesideNames[] = {"", "-JOURNAL", "-WAL"};

void Check(const DosResult& result, FailurePlace place) {
  if (!result.ok()) RaiseFileWriteError(result, place);
}

}  // namespace

HistoryFile::HistoryFile(platform::Dos& dos, platform::HistoryStore& store,
                         const std::string& name,
                         const std::string& report_path,
                         const std::string& export_path)
    : store_(store) {
  if (report::IsBadFileName(name)) {
    RaiseRunTimeError(ErrorNumber::kBadFileName, FailurePlace::kHistoryBadName);
  }
  std::string full_path;
  Check(dos.TrueName(name, full_path), FailurePlace::kHistoryOpen);
  if (dos.IsDeviceName(name) || dos.IsDeviceName(full_path)) {
    RaiseDosError(
        {DosError::kAccessDenied, "opening " + full_path + ": a DOS device"},
        FailurePlace::kHistoryOpen);
  }

  // The files the run writes besides the history, by the entries their
  // names reach: the report, the export and the export's temporary name.
  std::vector<FileTarget> others;
  // Only the export has a temporary name, and without an export the report alone is compared.
  std::vector<std::string> other_paths = {report_path};
  if (!export_path.empty()) {
    other_paths.push_back(export_path);
    other_paths.push_back(export_path + ".PART");
  }
  // A device, or a name that cannot be checked, is left out here without an error.
  for (const std::string& other : other_paths) {
    FileTarget target;
    if (!dos.IsDeviceName(other) &&
        dos.CheckFileTarget(other, ExistingEntry::kAny, target) ==
            DosError::kNone) {
      others.push_back(target);
    }
  }
  // For C:\H.DB this checks C:\H.DB, C:\H.DB-JOURNAL and C:\H.DB-WAL, all before the store opens
  // anything.
  for (const char* beside : kBesideNames) {
    const std::string path = full_path + beside;
    FileTarget target;
    // The first check accepts any entry, so that a clash with another output is raised as a bad
    // file name before the stricter check below can refuse it with a DOS error.
    Check(dos.CheckFileTarget(path, ExistingEntry::kAny, target),
          FailurePlace::kHistoryOpen);
    for (const FileTarget& other : others) {
      if (platform::SameEntry(other, target)) {
        RaiseRunTimeError(ErrorNumber::kBadFileName,
                          FailurePlace::kHistoryBadName);
      }
    }
    Check(dos.CheckFileTarget(path, ExistingEntry::kLoneWritableFile, target),
          FailurePlace::kHistoryOpen);
  }
  Check(store_.Open(full_path), FailurePlace::kHistoryOpen);
}

HistoryFile::~HistoryFile() {
  if (begun_) store_.Abandon();
}

void HistoryFile::Begin(const platform::HistoryRun& run,
                        platform::HistoryRun& previous, bool& found,
                        size_t points,
                        std::vector<platform::HistoryPoint>& line) {
  Check(store_.BeginAdd(run, previous, found, points, line),
        FailurePlace::kHistoryAdd);
  // Set only after BeginAdd succeeded, so a failed start is not abandoned later.
  begun_ = true;
}

void HistoryFile::Commit() {
  // Cleared before the store is asked, so the destructor does not call Abandon even when Commit
  // fails.
  begun_ = false;
  Check(store_.Commit(), FailurePlace::kHistoryAdd);
}

}  // namespace plenzor
