/*
 * Runs directory blocks through the report and compares the exact bytes that reach the console and
 * the report file. Files made in the temporary directory are the ones the report sees on drive F.
 * The first successful call starts the file with its header and later calls append, so many tests
 * turn on what a failure leaves behind and whether the next call starts the file again. Failures
 * are set up through fields of the fixture's DOS object, which also records how the report file
 * was opened.
 */
#include "report/directory_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/run_time_error.h"
#include "platform/dos_wrapper.h"
#include "testing/report_fixture.h"

namespace plenzor::report {
namespace {

// Compared byte for byte, so it relies on the fixture's clock standing at this time and date.
const char kHeader[] =
    "Plenzor 1.00 run at 14:03:27 on 05-21-1997\r\n"
    "(c) 2026 The Plenzor developers\r\n"
    "\r\n"
    "Directory                     Files    File Size   Disk Space\r\n"
    "\r\n";

class DirectoryReportTest : public HostFixture {
 protected:
  // The console is the first channel opened, which gives it number 1 and leaves 2 for the first
  // file.
  DirectoryReportTest() : channels_(*dos_), console_(channels_.OpenConsole()) {
    settings_.ReportFileName = "REPORT.DAT";
    settings_.ReportFileFullPath = "F:\\REPORT.DAT";
  }

  // Members are built in the order declared: channels_ has to precede console_, which is opened
  // from it, and report_ comes last because it is given references to the others.
  Channels channels_;
  OutputChannel& console_;
  RunSettings settings_;
  // Holds settings_ by reference, so a test can change a setting after construction and the next
  // call sees it.
  DirectoryReport report_{*dos_, channels_, console_, settings_};
};

// The old report is longer than the new one, so any of its text left at the end would show in the
// comparison.
TEST_F(DirectoryReportTest, WritesTheHeaderThenOneLinePerBlock) {
  temp_.MakeFile("REPORT.DAT",
                 "an older run's report, longer than the new\r\n");
  // The braces hold files, bytes and disk space, in that order.
  report_.ReportDirectory({12, 53311, 57344}, "Root Directory");
  report_.ReportDirectory({1523, 48213442, 52944896}, "PUBLIC");

  EXPECT_EQ(
      ReadFile("REPORT.DAT"),
      std::string(kHeader) +
          "Root Directory                   12       53,311       57,344\r\n"
          "PUBLIC                        1,523   48,213,442   52,944,896\r\n");
  EXPECT_EQ(dos_->console,
            "Root Directory     Files:      12 Size:        53,311 Disk Size:  "
            "      57,344\r\n"
            "PUBLIC             Files:   1,523 Size:    48,213,442 Disk Size:  "
            "  52,944,896\r\n");
}

// The console's output as it goes out (at each flush), and the opens of the
// report file, in order.
class ConsoleAndReportOrder : public platform::DosWrapper {
 public:
  using DosWrapper::DosWrapper;
  // Text is only gathered here; it becomes an event at a flush. A console line printed but not yet
  // flushed would therefore be missing ahead of "report line".
  void WriteConsole(std::string_view bytes) override {
    gathered_.append(bytes);
    DosWrapper::WriteConsole(bytes);
  }
  // A flush with nothing gathered adds no event, so extra flushes do not disturb the expected
  // order.
  void FlushConsole() override {
    if (!gathered_.empty()) events.push_back("out: " + gathered_);
    gathered_.clear();
    DosWrapper::FlushConsole();
  }
  // Noted before the call is passed on, so the event marks the attempt to open. Creating the file
  // for the header is not an append and leaves no event.
  platform::DosResult OpenAppend(std::string_view path,
                                 platform::FileHandle& handle) override {
    events.push_back("report line");
    return DosWrapper::OpenAppend(path, handle);
  }
  std::vector<std::string> events;

 private:
  std::string gathered_;
};

TEST_F(DirectoryReportTest,
       EachBlockLineIsOutOnTheConsoleBeforeTheReportHasIt) {
  // The fixture's channels and report are bound to *dos_ directly, so the test needs its own set
  // built on the wrapper.
  ConsoleAndReportOrder order(*dos_);
  Channels channels(order);
  OutputChannel& console = channels.OpenConsole();
  DirectoryReport report(order, channels, console, settings_);
  report.ReportDirectory({1, 2, 4096}, "Root Directory");
  report.ReportDirectory({3, 4, 8192}, "PUBLIC");
  EXPECT_EQ(order.events,
            (std::vector<std::string>{
                "out: Root Directory     Files:       1 Size:             2 "
                "Disk Size:         4,096\r\n",
                "report line",
                "out: PUBLIC             Files:       3 Size:             4 "
                "Disk Size:         8,192\r\n",
                "report line"}));
}

TEST_F(DirectoryReportTest, SilentRunWritesTheSameFileAndNoConsoleLine) {
  settings_.SilentMode = true;
  report_.ReportDirectory({0, 0, 0}, "Root Directory");
  // The file count has room for six characters and the other two figures for thirteen. "-25,536"
  // takes seven and "10,000,000,000" fourteen, so both are printed whole behind a "%";
  // "3,000,000,000" fills its thirteen exactly and runs straight on from the figure before it.
  report_.ReportDirectory({-25536, 3000000000, 10000000000}, "BIG");
  EXPECT_EQ(dos_->console, "");
  EXPECT_EQ(
      ReadFile("REPORT.DAT"),
      std::string(kHeader) +
          "Root Directory                    0            0            0\r\n"
          "BIG                          "
          "%-25,5363,000,000,000%10,000,000,000\r\n");
}

TEST_F(DirectoryReportTest, LongLabelsPushTheFiguresOntoANewLine) {
  // Thirty characters run past the column where the figures start, both on the console (after 19
  // blanks) and in the file (after 29), so the tab ends the line and goes to that column on the
  // next.
  const std::string label(30, 'L');
  report_.ReportDirectory({1, 2, 4096}, label);
  EXPECT_EQ(
      dos_->console,
      label + "\r\n" + std::string(19, ' ') +
          "Files:       1 Size:             2 Disk Size:         4,096\r\n");
  EXPECT_EQ(ReadFile("REPORT.DAT"), std::string(kHeader) + label + "\r\n" +
                                        std::string(29, ' ') +
                                        "     1            2        4,096\r\n");
}

TEST_F(DirectoryReportTest, AReportDeletedDuringTheRunIsAnErrorNotANewFile) {
  // A report that starts without its header would hide its first lines:
  // the run ends with error 75 instead, and nothing is created again.
  report_.ReportDirectory({1, 1, 4096}, "Root Directory");
  std::filesystem::remove(temp_.Path("REPORT.DAT"));
  ExpectRunTimeError(ErrorNumber::kPathFileAccessError,
                     FailurePlace::kReportAppend, [&] {
                       // The header already counts as written, so this call goes straight to the
                       // append, and that is where it fails.
                       report_.ReportDirectory({2, 2, 8192}, "PUBLIC");
                     });
  EXPECT_EQ(ReadFile("REPORT.DAT"), "<missing>");
}

TEST_F(DirectoryReportTest, UsesTheNameWhenNoFullPathWasFixed) {
  settings_.ReportFileName = "F:\\OTHER.DAT";
  // With the full path empty, the path comes from ReportFileName.
  settings_.ReportFileFullPath.clear();
  report_.ReportDirectory({1, 1, 4096}, "Root Directory");
  EXPECT_EQ(
      ReadFile("OTHER.DAT"),
      std::string(kHeader) +
          "Root Directory                    1            1        4,096\r\n");
  EXPECT_EQ(ReadFile("REPORT.DAT"), "<missing>");
}

TEST_F(DirectoryReportTest, OldReportIsDeletedAndTheNewOneCreatedAfresh) {
  // A second name for the old report keeps its text: the old file was
  // deleted, not cut to length.
  temp_.MakeFile("REPORT.DAT", "old report\r\n");
  std::filesystem::create_hard_link(temp_.Path("REPORT.DAT"),
                                    temp_.Path("KEPT.DAT"));
  report_.ReportDirectory({1, 1, 4096}, "Root Directory");
  EXPECT_EQ(ReadFile("KEPT.DAT"), "old report\r\n");
  EXPECT_EQ(
      ReadFile("REPORT.DAT"),
      std::string(kHeader) +
          "Root Directory                    1            1        4,096\r\n");
  // One entry for each open that replaces: the old file was a normal one and was deleted first, so
  // the open stayed exclusive.
  EXPECT_EQ(dos_->replace_exclusive, std::vector<bool>{true});
}

TEST_F(DirectoryReportTest, FailedDeleteLeavesTheOldReport) {
  temp_.MakeFile("REPORT.DAT", "old report\r\n");
  dos_->delete_failure = platform::DosError::kAccessDenied;
  ExpectRunTimeError(ErrorNumber::kPathFileAccessError,
                     FailurePlace::kReportDelete, [&] {
                       report_.ReportDirectory({1, 1, 1}, "Root Directory");
                     });
  EXPECT_EQ(ReadFile("REPORT.DAT"), "old report\r\n");
  // The delete comes before the open and the console line, so its failure leaves no trace of
  // either.
  EXPECT_TRUE(dos_->replace_exclusive.empty());
  EXPECT_EQ(dos_->console, "");
}

TEST_F(DirectoryReportTest, BadNameIsErrorSixtyFourAndTouchesNothing) {
  temp_.MakeFile("REPORT.DAT", "old");
  for (const char* name : {"", "*", "REP?.DAT", "F:\\*.DAT"}) {
    // Only the name changes; the full path still points at a good file. The name alone is judged,
    // and before the old report is looked up or deleted. Each round tries to start the report
    // again, because the header flag is set only once the start has succeeded.
    settings_.ReportFileName = name;
    ExpectRunTimeError(ErrorNumber::kBadFileName, FailurePlace::kReportBadName,
                       [&] {
                         report_.ReportDirectory({1, 1, 1}, "Root Directory");
                       });
  }
  EXPECT_EQ(ReadFile("REPORT.DAT"), "old");
  EXPECT_EQ(dos_->console, "");
  // No header counts as written: a good name next starts the report.
  settings_.ReportFileName = "REPORT.DAT";
  report_.ReportDirectory({1, 1, 1}, "Root Directory");
  EXPECT_EQ(
      ReadFile("REPORT.DAT"),
      std::string(kHeader) +
          "Root Directory                    1            1            1\r\n");
}

TEST_F(DirectoryReportTest, DirectoryOfTheReportNameIsErrorSeventyFive) {
  temp_.MakeDir("REPORT.DAT");
  ExpectRunTimeError(ErrorNumber::kPathFileAccessError,
                     FailurePlace::kReportCreate, [&] {
                       // The query for normal entries misses the directory and the wider one finds
                       // it, which turns exclusive off and skips the delete.
                       report_.ReportDirectory({1, 1, 1}, "Root Directory");
                     });
  EXPECT_TRUE(std::filesystem::is_directory(temp_.Path("REPORT.DAT")));
  EXPECT_TRUE(std::filesystem::is_empty(temp_.Path("REPORT.DAT")));
  // Not a normal file, so not deleted: the open is left to judge it.
  EXPECT_EQ(dos_->replace_exclusive, std::vector<bool>{false});
}

TEST_F(DirectoryReportTest, MissingDirectoryIsErrorSeventySix) {
  settings_.ReportFileFullPath = "F:\\NONE\\REPORT.DAT";
  ExpectRunTimeError(ErrorNumber::kPathNotFound, FailurePlace::kReportCreate,
                     [&] {
                       report_.ReportDirectory({1, 1, 1}, "Root Directory");
                     });
  EXPECT_TRUE(std::filesystem::is_empty(temp_.path()));
  // Neither query finds anything under a missing directory, so exclusive keeps its initial true
  // and the open reports the error.
  EXPECT_EQ(dos_->replace_exclusive, std::vector<bool>{true});
}

TEST_F(DirectoryReportTest, FullDiskAfterTheConsoleLineKeepsEarlierLines) {
  report_.ReportDirectory({1, 1, 4096}, "Root Directory");
  // Zero lets no further report write through, while the console line still goes out, being
  // printed and flushed before the file is opened.
  dos_->writes_before_failure = 0;  // the disk is full from here on
  ExpectRunTimeError(ErrorNumber::kDiskFull, FailurePlace::kReportWrite, [&] {
    report_.ReportDirectory({2, 2, 8192}, "PUBLIC");
  });
  // Searching from the end picks out the line of the failed block, which the console shows
  // although the file lacks it.
  EXPECT_EQ(dos_->console.substr(dos_->console.rfind("PUBLIC")),
            "PUBLIC             Files:       2 Size:             2 Disk Size:  "
            "       8,192\r\n");
  EXPECT_EQ(
      ReadFile("REPORT.DAT"),
      std::string(kHeader) +
          "Root Directory                    1            1        4,096\r\n");
  // The failed file's channel was given back: the console is 1.
  EXPECT_EQ(channels_.OpenAppend("F:\\NEXT.DAT").number(), 2);
}

TEST_F(DirectoryReportTest, HeaderWriteFailureLeavesTheLinesBeforeIt) {
  // Each header line goes out as one write: the title, the notice and the blank line pass, and the
  // fourth, the column headings, fails.
  dos_->writes_before_failure = 3;
  ExpectRunTimeError(ErrorNumber::kDiskFull, FailurePlace::kReportWrite, [&] {
    report_.ReportDirectory({1, 1, 1}, "Root Directory");
  });
  EXPECT_EQ(ReadFile("REPORT.DAT"),
            "Plenzor 1.00 run at 14:03:27 on 05-21-1997\r\n"
            "(c) 2026 The Plenzor developers\r\n"
            "\r\n");
  // The header does not count as written: the next block starts the report
  // again.
  dos_->writes_before_failure = -1;
  // The cut-off report is now a normal file, so it is deleted and written anew, and the header
  // appears once rather than after the three lines left over.
  report_.ReportDirectory({1, 1, 1}, "Root Directory");
  EXPECT_EQ(
      ReadFile("REPORT.DAT"),
      std::string(kHeader) +
          "Root Directory                    1            1            1\r\n");
}

}  // namespace
}  // namespace plenzor::report
