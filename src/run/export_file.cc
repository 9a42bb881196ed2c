#include "run/export_file.h"

#include <string>
#include <utility>

#include "common/run_time_error.h"
#include "report/bad_file_name.h"

namespace plenzor {
namespace {

using platform::DosError;
using platform::ExistingEntry;
using platform::FileTarget;

// A failed service of the export's: a full disk is error 61, as for the
// report; the host's detail is said on the next line.
void Check(const DosResult& result, FailurePlace place) {
  if (!result.ok()) RaiseFileWriteError(result, place);
}

// The temporary file's sink: each chunk written as it comes.
class FileSink : public report::TextSink {
 public:
  FileSink(platform::Dos& dos, platform::FileHandle handle)
      : dos_(dos), handle_(handle) {}

 private:
  void WriteChunk(std::string_view chunk) override {
    Check(dos_.WriteFile(handle_, chunk), FailurePlace::kExportWrite);
  }
  platform::Dos& dos_;
  platform::FileHandle handle_;
};

}  // namespace

ExportFile::ExportFile(platform::Dos& dos, const std::string& name,
                       const std::string& report_path)
    : dos_(dos) {
  if (report::IsBadFileName(name)) {
    RaiseRunTimeError(ErrorNumber::kBadFileName, FailurePlace::kExportBadName);
  }
  Check(dos_.TrueName(name, full_path_), FailurePlace::kExportCreate);
  temporary_ = full_path_ + ".PART";
  // A DOS device (NULL:, CONS:, ...) is no file to rename into place.
  if (dos_.IsDeviceName(name) || dos_.IsDeviceName(full_path_)) {
    RaiseDosError({DosError::kAccessDenied,
                   "exporting to " + full_path_ + ": a DOS device"},
                  FailurePlace::kExportCreate);
  }

  // Neither the export nor its temporary file may be the report: compared
  // by the entries the names reach, so no other drive, spelling or bind
  // mount of the same directory passes.
  FileTarget export_target;
  FileTarget temporary_target;
  FileTarget report_target;
  Check(dos_.CheckFileTarget(full_path_, ExistingEntry::kAny, export_target),
        FailurePlace::kExportCreate);
  Check(dos_.CheckFileTarget(temporary_, ExistingEntry::kAny, temporary_target),
        FailurePlace::kExportCreate);
  if (!dos_.IsDeviceName(report_path) &&
      dos_.CheckFileTarget(report_path, ExistingEntry::kAny, report_target) ==
          DosError::kNone &&
      (platform::SameEntry(report_target, export_target) ||
       platform::SameEntry(report_target, temporary_target))) {
    RaiseRunTimeError(ErrorNumber::kBadFileName, FailurePlace::kExportBadName);
  }
  Check(dos_.CheckFileTarget(full_path_, ExistingEntry::kWritableFile,
                             export_target),
        FailurePlace::kExportCreate);

  // A file can be made beside it: made and taken away again.
  platform::FileHandle handle = 0;
  Check(MakeTemporary(handle), FailurePlace::kExportCreate);
  dos_.CloseFile(handle);
  dos_.DeleteFile(temporary_);
}

DosResult ExportFile::MakeTemporary(platform::FileHandle& handle) {
  // One left by a run that was killed goes first; anything else of that
  // name (a link, a FIFO, another file's name) is no leftover of ours and
  // stays.
  FileTarget left;
  if (DosResult checked = dos_.CheckFileTarget(
          temporary_, ExistingEntry::kLoneWritableFile, left);
      !checked.ok()) {
    return checked;
  }
  if (left.exists) {
    if (DosResult deleted = dos_.DeleteFile(temporary_);
        !deleted.ok() && deleted != DosError::kFileNotFound) {
      return deleted;
    }
  }
  return dos_.OpenTemporary(temporary_, handle);
}

void ExportFile::Write(std::string_view contents) {
  Write([contents](report::TextSink& sink) {
    sink.Put(contents);
    sink.Flush();
  });
}

void ExportFile::Write(const std::function<void(report::TextSink&)>& make) {
  platform::FileHandle handle = 0;
  Check(MakeTemporary(handle), FailurePlace::kExportCreate);
  bool open = true;
  try {
    FileSink sink(dos_, handle);
    make(sink);
    sink.Flush();
    open = false;
    Check(dos_.CloseFile(handle), FailurePlace::kExportWrite);
    Check(dos_.RenameFile(temporary_, full_path_), FailurePlace::kExportRename);
  } catch (...) {
    // An error or an interrupt: the temporary file goes, then the ending
    // goes on as it was.
    if (open) dos_.CloseFile(handle);
    dos_.DeleteFile(temporary_);
    throw;
  }
}

}  // namespace plenzor
