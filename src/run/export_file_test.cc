#include "run/export_file.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "common/run_time_error.h"
#include "platform/dos_wrapper.h"
#include "testing/memory_dos.h"

namespace plenzor {
namespace {

using platform::DosError;
using testing::MemoryDos;

constexpr const char* kReport = "C:\\PLENZOR.DAT";

TEST(ExportFileTest, UnusableNamesAreRefusedBeforeAnythingIsWritten) {
  const struct {
    const char* name;
    ErrorNumber number;
    FailurePlace place;
  } cases[] = {
      {"", ErrorNumber::kBadFileName, FailurePlace::kExportBadName},
      {"U*.CSV", ErrorNumber::kBadFileName, FailurePlace::kExportBadName},
      {"plenzor.dat", ErrorNumber::kBadFileName, FailurePlace::kExportBadName},
      {"NODIR\\U.CSV", ErrorNumber::kPathNotFound, FailurePlace::kExportCreate},
      {"DIR", ErrorNumber::kPathFileAccessError, FailurePlace::kExportCreate},
      {"OLD.CSV", ErrorNumber::kPathFileAccessError,
       FailurePlace::kExportCreate},
      {"FIFO", ErrorNumber::kPathFileAccessError, FailurePlace::kExportCreate},
      {"C:\\", ErrorNumber::kPathFileAccessError, FailurePlace::kExportCreate},
      // A temporary file left there that is none of ours stays.
      {"KEPT.CSV", ErrorNumber::kPathFileAccessError,
       FailurePlace::kExportCreate},
  };
  for (const auto& c : cases) {
    // A fresh disk for each case, so nothing one constructor did can carry over into the next.
    MemoryDos dos;
    dos.AddDirectory("C:\\DIR");
    dos.AddTextFile("C:\\OLD.CSV", "old", platform::kAttrReadOnly);
    dos.AddFile("C:\\FIFO", 0, platform::kAttrSystem);
    dos.AddFile("C:\\KEPT.CSV.PART", 0, platform::kAttrSystem);
    try {
      ExportFile file(dos, c.name, kReport);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const RunTimeError& error) {
      EXPECT_EQ(error.number, c.number) << c.name;
      EXPECT_EQ(error.place, c.place) << c.name;
    }
    // The constructor's trial file is opened, closed and deleted without a byte written, so even a
    // late refusal shows no WriteFile.
    EXPECT_TRUE(dos.CallsOf("WriteFile").empty()) << c.name;
    // KEPT.CSV is left out because the setup itself put an entry under its temporary name, and
    // that one has to stay.
    if (c.name != std::string("KEPT.CSV")) {
      EXPECT_EQ(dos.Find("C:\\" + std::string(c.name) + ".PART"), nullptr);
    }
    EXPECT_NE(dos.Find("C:\\KEPT.CSV.PART"), nullptr) << c.name;
    EXPECT_EQ(dos.FileContents("C:\\OLD.CSV"), "old");
  }
}

// The export and the report are never one file: not by the temporary name,
// another spelling, another drive, nor another path to the same directory.
TEST(ExportFileTest, ANameThatReachesTheReportIsRefused) {
  // Refusal depends on the entries reached by the name and by the name plus ".PART". Exporting to
  // R.DAT.PART beside the report R.DAT passes, since neither R.DAT.PART nor R.DAT.PART.PART is the
  // report.
  const struct {
    const char* report;
    const char* name;
    bool refused;
  } cases[] = {
      {"C:\\WORK\\X.PART", "C:\\WORK\\X", true},  // its temporary name
      {"C:\\WORK\\X.PART", "C:\\WORK\\x", true},
      {"C:\\WORK\\R.DAT", "F:\\WORK\\R.DAT", true},        // one directory
      {"C:\\WORK\\R.DAT", "F:\\WORK\\R.DAT.PART", false},  // R.DAT.PART.PART
      {"C:\\WORK\\R.DAT", "F:\\R.DAT", false},
      {"C:\\WORK\\NEW.DAT", "F:\\WORK\\new.dat", true},  // neither exists
  };
  for (const auto& c : cases) {
    MemoryDos dos;
    dos.AddTextFile("C:\\WORK\\X.PART", "report");
    dos.AddTextFile("C:\\WORK\\R.DAT", "report");
    dos.AddDrive('F');
    dos.AddAlias("F:\\", "C:\\WORK");  // F:\WORK is C:\WORK, as a bind mount
    try {
      ExportFile file(dos, c.name, c.report);
      // Reached only when the constructor did not throw, so a case marked refused fails here.
      EXPECT_FALSE(c.refused) << c.name << " accepted";
    } catch (const RunTimeError& error) {
      EXPECT_TRUE(c.refused) << c.name << ": " << error.address();
      EXPECT_EQ(error.number, ErrorNumber::kBadFileName) << c.name;
      EXPECT_EQ(error.place, FailurePlace::kExportBadName) << c.name;
    }
    EXPECT_EQ(dos.FileContents("C:\\WORK\\X.PART"), "report") << c.name;
    EXPECT_EQ(dos.FileContents("C:\\WORK\\R.DAT"), "report") << c.name;
  }
}

// Throws Interrupted, as a host service does once the user asked the
// process to stop, at one call of the export's write.
class InterruptingDos : public platform::DosWrapper {
 public:
  InterruptingDos(platform::Dos& inner, std::string call)
      : DosWrapper(inner), call_(std::move(call)) {}
  DosResult OpenTemporary(std::string_view path,
                          platform::FileHandle& handle) override {
    Maybe("OpenTemporary");
    return inner_.OpenTemporary(path, handle);
  }
  DosResult WriteFile(platform::FileHandle handle,
                      std::string_view bytes) override {
    Maybe("WriteFile");
    return inner_.WriteFile(handle, bytes);
  }
  DosResult CloseFile(platform::FileHandle handle) override {
    const DosResult closed = inner_.CloseFile(handle);
    Maybe("CloseFile");
    return closed;
  }
  DosResult RenameFile(std::string_view from, std::string_view to) override {
    Maybe("RenameFile");
    return inner_.RenameFile(from, to);
  }
  bool armed = false;

 private:
  void Maybe(std::string_view call) {
    if (armed && call == call_) throw platform::Interrupted{15};
  }
  std::string call_;
};

TEST(ExportFileTest, AnInterruptDuringTheWriteLeavesNoTemporaryFile) {
  for (const char* call :
       {"OpenTemporary", "WriteFile", "CloseFile", "RenameFile"}) {
    MemoryDos memory;
    memory.AddTextFile("C:\\USAGE.CSV", "old");
    InterruptingDos dos(memory, call);
    ExportFile file(dos, "USAGE.CSV", kReport);
    dos.armed = true;
    try {
      file.Write("new");
      ADD_FAILURE() << call << ": written";
    } catch (const platform::Interrupted& interrupted) {
      // The cleanup in Write rethrows what it caught, so the signal number must arrive unchanged.
      EXPECT_EQ(interrupted.signal_number, 15) << call;
    }
    EXPECT_EQ(memory.FileContents("C:\\USAGE.CSV"), "old") << call;
    EXPECT_EQ(memory.Find("C:\\USAGE.CSV.PART"), nullptr) << call;
    // Every handle the export got was given back.
    EXPECT_EQ(memory.CallsOf("OpenReplace").size(),
              memory.CallsOf("CloseFile").size())
        << call;
  }
}

TEST(ExportFileTest, WriteReplacesTheOldExportAndLeavesNoTemporaryFile) {
  MemoryDos dos;
  dos.AddTextFile("C:\\USAGE.CSV", "old");
  dos.AddTextFile("C:\\USAGE.CSV.PART", "left by a killed run");
  ExportFile file(dos, "usage.csv", kReport);
  EXPECT_EQ(file.full_path(), "C:\\USAGE.CSV");
  EXPECT_EQ(dos.FileContents("C:\\USAGE.CSV"), "old");  // until the end
  file.Write("new\r\n");
  EXPECT_EQ(dos.FileContents("C:\\USAGE.CSV"), "new\r\n");
  EXPECT_EQ(dos.Find("C:\\USAGE.CSV.PART"), nullptr);
}

// A temporary name taken during the run by something not ours (a FIFO
// here) is refused at the end too, and stays.
TEST(ExportFileTest, ATemporaryNameTakenDuringTheRunIsRefusedAndKept) {
  MemoryDos dos;
  dos.AddTextFile("C:\\USAGE.CSV", "old");
  ExportFile file(dos, "USAGE.CSV", kReport);
  // Added only after the constructor has run, which would otherwise refuse the entry itself, as it
  // does for KEPT.CSV.
  dos.AddFile("C:\\USAGE.CSV.PART", 0, platform::kAttrSystem);
  try {
    file.Write("new");
    ADD_FAILURE() << "written";
  } catch (const RunTimeError& error) {
    EXPECT_EQ(error.number, ErrorNumber::kPathFileAccessError);
    // Write checks the temporary name again, before its try block. The refusal thus skips the
    // cleanup that deletes the temporary name, which is why the foreign entry survives.
    EXPECT_EQ(error.place, FailurePlace::kExportCreate);
  }
  EXPECT_EQ(dos.FileContents("C:\\USAGE.CSV"), "old");
  ASSERT_NE(dos.Find("C:\\USAGE.CSV.PART"), nullptr);
  EXPECT_EQ(dos.Find("C:\\USAGE.CSV.PART")->attribute, platform::kAttrSystem);
}

TEST(ExportFileTest, AFailedWriteOrRenameKeepsTheOldExport) {
  const struct {
    const char* call;
    ErrorNumber number;
    FailurePlace place;
  } cases[] = {
      {"RenameFile C:\\USAGE.CSV.PART C:\\USAGE.CSV",
       ErrorNumber::kPathFileAccessError, FailurePlace::kExportRename},
      {"OpenReplace C:\\USAGE.CSV.PART exclusive", ErrorNumber::kDiskFull,
       FailurePlace::kExportCreate},
      {"WriteFile", ErrorNumber::kDiskFull, FailurePlace::kExportWrite},
      // Bytes the host wrote back only at the close.
      {"CloseFile", ErrorNumber::kDiskFull, FailurePlace::kExportWrite},
  };
  for (const auto& c : cases) {
    MemoryDos dos;
    dos.AddTextFile("C:\\USAGE.CSV", "old");
    ExportFile file(dos, "USAGE.CSV", kReport);
    std::string call = c.call;
    if (call == "WriteFile" || call == "CloseFile") {
      // The handle the export will get: the one after its check's handle.
      const std::string probe = dos.CallsOf("CloseFile").back();
      call += " " + std::to_string(std::stoi(probe.substr(10)) + 1);
    }
    dos.FailCall(call, c.place == FailurePlace::kExportRename
                           ? DosError::kAccessDenied
                           : DosError::kDiskFull);
    try {
      file.Write("new");
      ADD_FAILURE() << c.call << ": written";
    } catch (const RunTimeError& error) {
      EXPECT_EQ(error.number, c.number) << c.call;
      EXPECT_EQ(error.place, c.place) << c.call;
    }
    EXPECT_EQ(dos.FileContents("C:\\USAGE.CSV"), "old") << c.call;
    EXPECT_EQ(dos.Find("C:\\USAGE.CSV.PART"), nullptr) << c.call;
  }
}

// Fails one WriteFile of the temporary file, the `failing`th, as a disk that
// fills up during the write.
class FillingDos : public platform::DosWrapper {
 public:
  FillingDos(platform::Dos& inner, int failing)
      : DosWrapper(inner), failing_(failing) {}
  DosResult WriteFile(platform::FileHandle handle,
                      std::string_view bytes) override {
    if (++writes == failing_) return DosError::kDiskFull;
    return inner_.WriteFile(handle, bytes);
  }
  int writes = 0;

 private:
  int failing_;
};

// The text goes out as it is made, a chunk per write; a failure after
// some chunks went out, of the disk or of the text's maker, leaves no part
// of it in place.
TEST(ExportFileTest, AWriteThatFailsMidWayLeavesTheOldExport) {
  const std::string chunk(report::TextSink::kChunk, 'x');
  for (bool disk_full : {true, false}) {
    SCOPED_TRACE(disk_full ? "disk full" : "maker throws");
    MemoryDos memory;
    memory.AddTextFile("C:\\USAGE.CSV", "old");
    FillingDos dos(memory, disk_full ? 2 : 0);
    ExportFile file(dos, "USAGE.CSV", kReport);
    try {
      file.Write([&](report::TextSink& sink) {
        for (int i = 0; i < 3; ++i) {
          sink.Put(chunk);
          if (!disk_full && i == 1) throw std::bad_alloc();
        }
      });
      ADD_FAILURE() << "written";
    } catch (const RunTimeError& error) {
      EXPECT_TRUE(disk_full);
      EXPECT_EQ(error.number, ErrorNumber::kDiskFull);
      EXPECT_EQ(error.place, FailurePlace::kExportWrite);
    } catch (const std::bad_alloc&) {
      EXPECT_FALSE(disk_full);
    }
    EXPECT_EQ(dos.writes, 2);  // the first chunk went before the failure
    EXPECT_EQ(memory.FileContents("C:\\USAGE.CSV"), "old");
    EXPECT_EQ(memory.Find("C:\\USAGE.CSV.PART"), nullptr);
    EXPECT_EQ(memory.CallsOf("OpenReplace").size(),
              memory.CallsOf("CloseFile").size());
  }
  // And one that completes is the whole text, in place.
  MemoryDos dos;
  ExportFile file(dos, "USAGE.CSV", kReport);
  file.Write([&](report::TextSink& sink) {
    for (int i = 0; i < 3; ++i) sink.Put(chunk);
    sink.Put("end");
  });
  // Compared whole, not printed: it is 192 KiB.
  EXPECT_TRUE(dos.FileContents("C:\\USAGE.CSV") ==
              chunk + chunk + chunk + "end");
  EXPECT_EQ(dos.CallsOf("WriteFile").size(), 4u);
}

}  // namespace
}  // namespace plenzor
