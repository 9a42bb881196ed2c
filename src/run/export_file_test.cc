#include "run/export_file.h"

#include <gtest/gtest.h>

#include <string>

#include "common/run_time_error.h"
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
  };
  for (const auto& c : cases) {
    MemoryDos dos;
    dos.AddDirectory("C:\\DIR");
    dos.AddTextFile("C:\\OLD.CSV", "old", platform::kAttrReadOnly);
    try {
      ExportFile file(dos, c.name, kReport);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const RunTimeError& error) {
      EXPECT_EQ(error.number, c.number) << c.name;
      EXPECT_EQ(error.place, c.place) << c.name;
    }
    EXPECT_TRUE(dos.CallsOf("WriteFile").empty()) << c.name;
    EXPECT_EQ(dos.Find("C:\\" + std::string(c.name) + ".PART"), nullptr);
    EXPECT_EQ(dos.FileContents("C:\\OLD.CSV"), "old");
  }
}

TEST(ExportFileTest, WriteReplacesTheOldExportAndLeavesNoTemporaryFile) {
  MemoryDos dos;
  dos.AddTextFile("C:\\USAGE.CSV", "old");
  dos.AddTextFile("C:\\USAGE.CSV.PART", "left by a killed run");
  ExportFile file(dos, "usage.csv", kReport);
  EXPECT_EQ(file.place(), "C:\\USAGE.CSV");
  EXPECT_EQ(dos.FileContents("C:\\USAGE.CSV"), "old");  // until the end
  file.Write("new\r\n");
  EXPECT_EQ(dos.FileContents("C:\\USAGE.CSV"), "new\r\n");
  EXPECT_EQ(dos.Find("C:\\USAGE.CSV.PART"), nullptr);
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
  };
  for (const auto& c : cases) {
    MemoryDos dos;
    dos.AddTextFile("C:\\USAGE.CSV", "old");
    ExportFile file(dos, "USAGE.CSV", kReport);
    std::string call = c.call;
    if (call == "WriteFile") {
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

}  // namespace
}  // namespace plenzor
