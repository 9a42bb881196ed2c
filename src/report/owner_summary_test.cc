/*
 * Runs OwnerSummary against a report file and compares the file and the console output character
 * for character. The fixture holds the settings, totals and owners that Summary passes on; a test
 * changes these first, then calls Summary and reads the results. Charging owners_ leaves totals_
 * alone, so a test sets each by itself, and the printed totals need not be the sums of the rows.
 */
#include "report/owner_summary.h"

#include <gtest/gtest.h>

#include <string>

#include "common/run_time_error.h"
#include "testing/report_fixture.h"

namespace plenzor::report {
namespace {

const char kEarlierLines[] = "header and directory lines\r\n";
const char kHeading[] =
    "\r\n\r\n"
    "User/Server                   Files    File Size   Disk Space\r\n"
    "\r\n";

class OwnerSummaryTest : public HostFixture {
 protected:
  // console_ refers to a channel that channels_ opens, so channels_ has to be declared, and thus
  // built, first.
  OwnerSummaryTest() : channels_(*dos_), console_(channels_.OpenConsole()) {
    settings_.ReportFileName = "REPORT.DAT";
    settings_.ReportFileFullPath = "F:\\REPORT.DAT";
    temp_.MakeFile("REPORT.DAT", kEarlierLines);
  }

  void Summary() {
    OwnerSummary(channels_, console_, settings_, totals_, owners_);
  }

  Channels channels_;
  OutputChannel& console_;
  RunSettings settings_;
  UsageFigures totals_;
  OwnerTable owners_;
};

TEST_F(OwnerSummaryTest, NoOwnersAndZeroTotals) {
  Summary();
  EXPECT_EQ(ReadFile("REPORT.DAT"),
            std::string(kEarlierLines) + kHeading +
                "\r\n"
                "Files: 0  File Size: 0  Disk Space: 0\r\n");
  EXPECT_EQ(dos_->console,
            "\r\n"
            "Total Files: 0  File Size: 0  Disk Space: 0\r\n"
            "Analysis results stored in: REPORT.DAT\r\n"
            "Analysis Completed\r\n");
  // The console stays open for the run driver to close.
  console_.PrintText("x");
  console_.EndLine();
  EXPECT_TRUE(dos_->console.ends_with("Completed\r\nx\r\n"));
}

TEST_F(OwnerSummaryTest, OwnerRowsInTableOrderThenTheTotals) {
  const std::string ten = "SUPERVISOR";
  const std::string twenty_eight(28, 'N');
  const std::string twenty_nine(29, 'M');
  owners_.ChargeOwner(ten, 34567, 49152, 0);
  for (int i = 1; i < 12; ++i) owners_.ChargeOwner(ten, 0, 0, 0);
  // Charged again after other owners below, this name must keep its second row with both files
  // added: 10 + 20 bytes and 2 x 4096 of disk space.
  owners_.ChargeOwner("Owner no longer exists", 10, 4096, 0);
  // Both sizes take all 13 places of their columns, so the row's numbers run together with no
  // blank between them.
  owners_.ChargeOwner(twenty_eight, 4294967295, 4294967296, 0);
  owners_.ChargeOwner(twenty_nine, 1, 512, 0);
  // The files column is 7 wide and 1,000,000 needs 9, so the number comes out whole behind a % and
  // pushes the rest of the row to the right.
  for (int i = 0; i < 1000000; ++i) owners_.ChargeOwner("many", 0, 0, 0);
  owners_.ChargeOwner("Owner no longer exists", 20, 4096, 0);
  totals_ = {1234, 5678901, 6000000};

  Summary();

  const std::string to29(28, ' ');
  EXPECT_EQ(
      ReadFile("REPORT.DAT"),
      std::string(kEarlierLines) + kHeading +
          "SUPERVISOR                       12       34,567       49,152\r\n"
          "Owner no longer exists            2           30        8,192\r\n" +
          twenty_eight + "      14,294,967,2954,294,967,296\r\n" + twenty_nine +
          "\r\n" + to29 + "      1            1          512\r\n" + "many" +
          std::string(24, ' ') +
          "%1,000,000            0            0\r\n"
          "\r\n"
          "Files: 1,234  File Size: 5,678,901  Disk Space: 6,000,000\r\n");
  EXPECT_EQ(
      dos_->console,
      "\r\n"
      "Total Files: 1,234  File Size: 5,678,901  Disk Space: 6,000,000\r\n"
      "Analysis results stored in: REPORT.DAT\r\n"
      "Analysis Completed\r\n");
}

TEST_F(OwnerSummaryTest, OverflowingTotalsKeepTheirMark) {
  // -5 fits; 10,000,000,000 and -2,147,483,648 each need 14 places where the mask has 13, so both
  // carry the %.
  totals_ = {-5, 10000000000, -2147483648};
  Summary();
  EXPECT_EQ(dos_->console.substr(0, dos_->console.find("Analysis")),
            "\r\nTotal Files: -5  File Size: %10,000,000,000  Disk Space: "
            "%-2,147,483,648\r\n");
}

TEST_F(OwnerSummaryTest, SilentRunWritesTheSameFileAndNothingOnTheConsole) {
  owners_.ChargeOwner("JOE", 100, 4096, 0);
  totals_ = {1, 100, 4096};
  Summary();
  const std::string loud = ReadFile("REPORT.DAT");
  // The file goes back to its earlier text, or the second summary would follow the first and the
  // two could not be equal.
  temp_.MakeFile("REPORT.DAT", kEarlierLines);
  dos_->console.clear();
  settings_.SilentMode = true;
  Summary();
  EXPECT_EQ(dos_->console, "");
  EXPECT_EQ(ReadFile("REPORT.DAT"), loud);
}

TEST_F(OwnerSummaryTest, AppendsOverAnEndOfFileMark) {
  // The mark must not stay between the old text and the new: the append starts in its place.
  temp_.MakeFile("REPORT.DAT", std::string(kEarlierLines) + "\x1A");
  Summary();
  EXPECT_EQ(ReadFile("REPORT.DAT"),
            std::string(kEarlierLines) + kHeading +
                "\r\n"
                "Files: 0  File Size: 0  Disk Space: 0\r\n");
}

TEST_F(OwnerSummaryTest, CreatesAMissingReportFile) {
  settings_.ReportFileFullPath = "F:\\NEW.DAT";
  Summary();
  EXPECT_EQ(ReadFile("NEW.DAT"),
            std::string(kHeading) +
                "\r\n"
                "Files: 0  File Size: 0  Disk Space: 0\r\n");
}

TEST_F(OwnerSummaryTest, FailureAfterTheConsoleSummaryEndsBeforeCompletion) {
  struct Case {
    const char* path;
    int writes_before_failure;  // -1: none fails
    ErrorNumber number;
    FailurePlace failure_place;
  };
  // The first path fails on opening; the second opens and fails at its first write.
  const Case cases[] = {
      {"F:\\NONE\\REPORT.DAT", -1, ErrorNumber::kPathNotFound,
       FailurePlace::kReportAppend},
      {"F:\\FULL.DAT", 0, ErrorNumber::kDiskFull, FailurePlace::kReportWrite},
  };
  for (const Case& c : cases) {
    settings_.ReportFileFullPath = c.path;
    dos_->writes_before_failure = c.writes_before_failure;
    dos_->console.clear();
    ExpectRunTimeError(c.number, c.failure_place, [&] { Summary(); });
    dos_->writes_before_failure = -1;
    EXPECT_EQ(dos_->console,
              "\r\n"
              "Total Files: 0  File Size: 0  Disk Space: 0\r\n"
              "Analysis results stored in: REPORT.DAT\r\n")
        << c.path;
    // The failed file's channel was given back: the console is 1.
    OutputChannel& next = channels_.OpenAppend("F:\\NEXT.DAT");
    EXPECT_EQ(next.number(), 2) << c.path;
    // Closing frees number 2 again, which the next case expects to get.
    channels_.CloseChannel(next);
  }
}

}  // namespace
}  // namespace plenzor::report
