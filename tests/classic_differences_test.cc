// Where this build differs from the classic program (docs/reference.md), on
// the built binary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "e2e_fixture.h"

namespace plenzor::e2e {
namespace {

using ClassicDifferencesTest = VolumeRunTest;

// The empty file lies between two others, so a scan that took size 0 for the end of the listing
// would lose c. All three must count: 3 files, 100 + 0 + 200 = 300 bytes.
TEST_F(ClassicDifferencesTest, ZeroLengthRootFileDoesNotEndTheRootScan) {
  File("a", 100);
  File("b", 0);
  File("c", 200);
  ASSERT_EQ(Run({"f:", "/s"}).status, 0);
  // Columns 29 to 47 of a report line hold the figures: the file count right-aligned in six
  // columns, then the bytes in thirteen. The other tests here cut the same slice.
  EXPECT_EQ(ReportLine(Report(), "Root Directory").substr(29, 19),
            "     3          300");
}

TEST_F(ClassicDifferencesTest, ReportFileStaysWhereTheRunStartedIt) {
  // A name on the analysed drive without a directory: the walk changes that
  // drive's current directory, the report file does not move.
  Dir("A/B");
  File("A/B/x", 10);
  File("r", 1);
  const RunResult run = Run({"f:", "/o:f:report.txt"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> report =
      Lines(ReadFile(tree_.Path("vol/REPORT.TXT")));
  // Stops the test here if the report is short, as the fixed indexes and back() below need these
  // lines to exist.
  ASSERT_GE(report.size(), 8u);
  EXPECT_EQ(report[0].rfind("Plenzor 1.00 run at ", 0), 0u);
  EXPECT_EQ(report[5].rfind("Root Directory", 0), 0u);
  EXPECT_EQ(report[6].rfind("A ", 0), 0u);
  EXPECT_EQ(report.back().rfind("Files: 2  File Size: 11", 0), 0u);
  // A name resolved again after the walk had moved the drive's current directory would put the
  // report in one of these two places.
  EXPECT_FALSE(FileExists(tree_.Path("vol/A/REPORT.TXT")));
  EXPECT_FALSE(FileExists(tree_.Path("vol/A/B/REPORT.TXT")));
  EXPECT_NE(run.out.find("Analysis results stored in: F:REPORT.TXT\r\n"),
            std::string::npos);
}

TEST_F(ClassicDifferencesTest, ExistingReportKeepsItsSpelling) {
  tree_.MakeFile("work/report.txt", "old");
  // The argument is folded to upper case when the file is new, as the test above shows, so only a
  // match with the existing entry can keep the lower-case name.
  ASSERT_EQ(Run({"f:", "/o:report.txt", "/s"}).status, 0);
  EXPECT_EQ(ReadFile(tree_.Path("work/report.txt")).rfind("Plenzor", 0), 0u);
  EXPECT_FALSE(FileExists(tree_.Path("work/REPORT.TXT")));
}

TEST_F(ClassicDifferencesTest, DriveMappedBelowAVolumeRoot) {
  Dir("USERS/JOE/PUBLIC/SUB");
  File("USERS/JOE/g", 20);
  File("USERS/JOE/PUBLIC/f", 10);
  File("USERS/JOE/PUBLIC/SUB/s", 5);
  // Lies above the mapped root, so its 1000 bytes must appear in no figure of H:.
  File("USERS/other", 1000);
  Environment env = Env();
  env["PLENZOR_DRIVES"] = "H=SYS:USERS/JOE";
  const RunResult run = RunPlenzor({"h:"}, env, tree_.Path("work"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReportLine(Report(), "Root Directory").substr(29, 19),
            "     1           20");
  // The block takes in its sub-directory: f and s give 2 files and 10 + 5 = 15 bytes.
  EXPECT_EQ(ReportLine(Report(), "PUBLIC").substr(29, 19),
            "     2           15");
  EXPECT_NE(run.out.find("H:\\PUBLIC\\SUB\\\r\n"), std::string::npos);
}

TEST_F(ClassicDifferencesTest, DotDirectoriesAreWalked) {
  Dir("A/.git/objects");
  File("A/.git/objects/o", 7);
  File("A/.hidden", 3);
  ASSERT_EQ(Run({"f:", "/s"}).status, 0);
  EXPECT_EQ(ReportLine(Report(), "A").substr(29, 19), "     2           10");
}

TEST_F(ClassicDifferencesTest, DirectoryThatCannotBeEnteredIsSkippedAndSaid) {
  if (RunningAsRoot()) {
    GTEST_SKIP() << "root enters every directory; the run driver's own "
                    "tests inject this failure";
  }
  Dir("A/SECRET");
  Dir("A/OPEN");
  File("A/OPEN/f", 4);
  File("A/SECRET/f", 4);
  ::chmod(tree_.Path("vol/A/SECRET").c_str(), 0);
  // No check stands between the two chmod calls, so the directory is opened again even when an
  // expectation below fails.
  const RunResult run = Run({"f:", "/s"});
  ::chmod(tree_.Path("vol/A/SECRET").c_str(), 0755);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("Skipped F:\\A\\SECRET\\ (Error 75)\r\n"),
            std::string::npos)
      << run.out;
  // Only OPEN/f is counted; with SECRET/f the line would read 2 files and 8 bytes. The skip costs
  // the exit status, not the rest of the block.
  EXPECT_EQ(ReportLine(Report(), "A").substr(29, 19), "     1            4");
  EXPECT_NE(Report().find("Files: 1 "), std::string::npos);
}

TEST_F(ClassicDifferencesTest, DirectoriesPastTheRequestFieldAreCounted) {
  // Below A/x/y the full server path passes 255 bytes: the walk names z
  // relative to a temporary handle for y.
  const std::string x(100, 'x'), y(100, 'y'), z(100, 'z');
  // A/x/y is 203 bytes long and A/x/y/z is 304, so the limit is crossed exactly at z.
  Dir("A/" + x + "/" + y + "/" + z);
  File("A/" + x + "/" + y + "/in", 1);
  File("A/" + x + "/" + y + "/" + z + "/deep", 1000);
  const RunResult run = Run({"f:", "/s"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(ReportLine(Report(), "A").substr(29, 19), "     2        1,001");
}

TEST_F(ClassicDifferencesTest, ANameTooLongForARequestIsSkippedAndSaid) {
  // 90 control bytes: a host name of 90 bytes, a DOS name of 270.
  const std::string name(90, '\x01');
  std::string shown;
  // Each byte 0x01 is shown as the three characters %01, which makes 270 from 90.
  for (int i = 0; i < 90; ++i) shown += "%01";
  Dir("A/" + name);
  File("A/in", 1);
  File("A/" + name + "/lost", 1000);
  const RunResult run = Run({"f:", "/s"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("Skipped F:\\A\\" + shown +
                         "\\ (server path over 255 bytes)\r\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(ReportLine(Report(), "A").substr(29, 19), "     1            1");
}

// The figures of a block whose name fills its report line: they stand on
// the next line.
std::string LongBlockFigures(const std::string& report,
                             const std::string& name) {
  const std::vector<std::string> lines = Lines(report);
  // Writing the bound as i + 1 keeps lines[i + 1] valid and also holds for an empty report, where
  // size() - 1 would wrap around.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] == name) return lines[i + 1].substr(29, 19);
  }
  // Text that can match no expected figures, so the caller's comparison fails and prints the
  // missing name.
  return "no line " + name;
}

TEST_F(ClassicDifferencesTest, RootSubDirectoriesWithLongNamesAreCounted) {
  // Names of 250 to 253 bytes fit a request with a temporary handle for
  // the root ("name/*"), whatever VolumePath is; 254 and 255 fit none.
  // Each block holds a file and a sub-directory with one.
  struct Case {
    std::string drives;
    std::string place;  // the drive's root, below the volume
  } cases[] = {{"F=SYS:", ""}, {"F=SYS:USERS/JOE", "USERS/JOE/"}};
  for (const Case& c : cases) {
    for (const size_t length : {250u, 253u, 254u, 255u}) {
      // The letter follows the length, 'a' for 250 up to 'f' for 255, so the names differ and the
      // checks below can rebuild them.
      const std::string name(length, static_cast<char>('a' + length - 250));
      Dir(c.place + name + "/s");
      File(c.place + name + "/f", length);
      File(c.place + name + "/s/g", 1);
    }
  }
  for (const Case& c : cases) {
    Environment env = Env();
    env["PLENZOR_DRIVES"] = c.drives;
    const RunResult run = RunPlenzor({"f:", "/s"}, env, tree_.Path("work"));
    EXPECT_EQ(run.status, 1) << c.drives << run.err;
    const std::string report = Report();
    for (const size_t length : {250u, 253u}) {
      const std::string name(length, static_cast<char>('a' + length - 250));
      // The file is as long as the name and s/g adds one byte: for length 250, 2 files and 251
      // bytes.
      EXPECT_EQ(LongBlockFigures(report, name),
                "     2          " + std::to_string(length + 1))
          << c.drives << " " << length;
    }
    for (const size_t length : {254u, 255u}) {
      const std::string name(length, static_cast<char>('a' + length - 250));
      EXPECT_NE(run.out.find("Skipped F:\\" + name +
                             "\\ (server path over 255 bytes)\r\n"),
                std::string::npos)
          << c.drives << " " << length << run.out;
      // A skipped block still gets its line in the report, with a file count of zero.
      EXPECT_EQ(LongBlockFigures(report, name).substr(0, 6), "     0")
          << c.drives << " " << length;
    }
  }
}

std::string Grouped(uint64_t value) {
  std::string digits = std::to_string(value);
  // Works from the right so that earlier positions stay valid: 1234567 gets a comma at 4, then at
  // 1, giving 1,234,567. The index is signed because it ends at zero or below; at zero no comma is
  // put, so 123 stays as it is.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) {
    digits.insert(static_cast<size_t>(i), ",");
  }
  return digits;
}

TEST_F(ClassicDifferencesTest, FilesOfFourGigabytesAndMoreCountInFull) {
  File("big", 5368709120ull);  // sparse: 5 GiB of size, no data
  File("small", 1);
  // The big file fills whole units and the one-byte file takes one more, so disk space is the big
  // size plus a unit: with 4096, 5,368,713,216.
  const uint64_t unit = AllocationUnitOf(tree_.Path("vol"));
  ASSERT_EQ(Run({"f:", "/s"}).status, 0);
  // The byte figure fills all thirteen columns, so the count 2 runs straight into 5,368,709,121. A
  // total cut to 32 bits would show 1,073,741,825.
  EXPECT_EQ(ReportLine(Report(), "Root Directory").substr(29),
            "     25,368,709,121" + Grouped(5368709120ull + unit));
  EXPECT_NE(Report().find("File Size: 5,368,709,121  Disk Space: " +
                          Grouped(5368709120ull + unit)),
            std::string::npos);
}

}  // namespace
}  // namespace plenzor::e2e
