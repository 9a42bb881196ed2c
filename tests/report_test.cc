// Whole runs on real trees: the report file and the console, line by line.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e_fixture.h"

namespace plenzor::e2e {
namespace {

using ReportTest = VolumeRunTest;

// Fills text with spaces up to the width of a report column. The std::min keeps the unsigned
// subtraction from wrapping: a text longer than width comes back unchanged instead of asking for a
// huge string.
std::string Padded(const std::string& text, size_t width) {
  return text + std::string(width - std::min(width, text.size()), ' ');
}

// Root: 12 files, 53,311 bytes, 14 units of 4,096; PUBLIC: 1,523 files,
// 48,213,442 bytes, 12,926 units.
void BuildWorkedExample(VolumeRunTest& test) {
  for (int i = 1; i <= 10; ++i) {
    test.File("r" + std::string(i < 10 ? "0" : "") + std::to_string(i), 4096);
  }
  // Each of these two takes two units, so the root comes to 10 + 2 + 2 = 14 units, or 57,344 bytes
  // on disk, and 40,960 + 6,175 + 6,176 = 53,311 bytes in size.
  test.File("r11", 6175);
  test.File("r12", 6176);
  test.Dir("PUBLIC");
  int n = 0;
  // Captures n by reference, so the numbering runs on through the three groups below (p0001 to
  // p1523) and no file replaces an earlier one.
  auto next = [&n] {
    char name[16];
    std::snprintf(name, sizeof name, "PUBLIC/p%04d", ++n);
    return std::string(name);
  };
  // 30,600 bytes need 8 units and 32,769, one byte more than 8 units, need 9. With the last file
  // that makes 781 * 8 + 741 * 9 + 9 = 12,926 units.
  for (int i = 0; i < 781; ++i) test.File(next(), 30600);
  for (int i = 0; i < 741; ++i) test.File(next(), 32769);
  test.File(next(), 33013);
}

TEST_F(ReportTest, WorkedExampleReportAndConsole) {
  // The disk space column is compared too, and it depends on the allocation unit of the file
  // system under the test volume.
  if (AllocationUnitOf(tree_.Path("vol")) != 4096) {
    GTEST_SKIP() << "the figures need 4,096-byte allocation units";
  }
  BuildWorkedExample(*this);
  const RunResult run = Run({"f:"});
  ASSERT_EQ(run.status, 0) << run.err;

  const std::vector<std::string> report = Lines(MaskTimes(Report()));
  const std::vector<std::string> expected = {
      "Plenzor 1.00 run at hh:mm:ss on mm-dd-yyyy",
      "(c) 2026 The Plenzor developers",
      "",
      "Directory                     Files    File Size   Disk Space",
      "",
      "Root Directory                   12       53,311       57,344",
      "PUBLIC                        1,523   48,213,442   52,944,896",
      "",
      "",
      "User/Server                   Files    File Size   Disk Space",
      "",
      Padded("SUPERVISOR", 28) + "  1,535   48,266,753   53,002,240",
      "",
      "Files: 1,535  File Size: 48,266,753  Disk Space: 53,002,240",
  };
  EXPECT_EQ(report, expected);
  // The expected lines hold no line ends, so the last one's CR LF is checked on the raw text.
  EXPECT_EQ(Report().substr(Report().size() - 2), "\r\n");

  const std::vector<std::string> console = Lines(run.out);
  // Matches a whole line wherever it stands; the order of the console's lines is checked only for
  // the last four.
  auto has = [&console](const std::string& line) {
    return std::find(console.begin(), console.end(), line) != console.end();
  };
  EXPECT_TRUE(
      has("Root Directory     Files:      12 Size:        53,311 "
          "Disk Size:        57,344"));
  EXPECT_TRUE(
      has("PUBLIC             Files:   1,523 Size:    48,213,442 "
          "Disk Size:    52,944,896"));
  EXPECT_TRUE(has(EchoLine("r11", 6175, "SUPERVISOR")));
  EXPECT_TRUE(has("F:\\PUBLIC\\"));
  // Stops here on a short output, for which end() - 4 would lie before the first line.
  ASSERT_GE(console.size(), 4u);
  const std::vector<std::string> tail(console.end() - 4, console.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "",
                      "Total Files: 1,535  File Size: 48,266,753  Disk Space: "
                      "53,002,240",
                      "Analysis results stored in: PLENZOR.DAT",
                      "Analysis Completed"}));
}

TEST_F(ReportTest, OwnerRowLayout) {
  if (AllocationUnitOf(tree_.Path("vol")) != 4096) {
    GTEST_SKIP() << "the figures need 4,096-byte allocation units";
  }
  // 12 files of 34,567 bytes in all, each within one unit.
  for (int i = 0; i < 11; ++i) File("a" + std::to_string(10 + i), 2880);
  File("a99", 2887);
  const RunResult run = Run({"f:", "/s"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> report = Lines(Report());
  ASSERT_GE(report.size(), 3u);
  // The only owner's row stands third from the end, before an empty line and the totals. Its name
  // fills 28 columns and the file count the next 7.
  EXPECT_EQ(report[report.size() - 3], "SUPERVISOR" + std::string(18, ' ') +
                                           "     12       34,567       49,152");
}

TEST_F(ReportTest, NoFilesGivesTheEmptyTableLayout) {
  const RunResult run = Run({"f:", "/s"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> report = Lines(Report());
  // Leaves out the five heading lines, the first of which holds the time of the run.
  const std::vector<std::string> tail(report.begin() + 5, report.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "Root Directory                    0            0"
                      "            0",
                      "", "",
                      "User/Server                   Files    File Size   "
                      "Disk Space",
                      "", "", "Files: 0  File Size: 0  Disk Space: 0"}));
  EXPECT_EQ(Lines(run.out).size(), 2u);  // banner only
}

// The files and directories are made in another order than the walk must show. A\B\D has to come
// before A\C, which a walk level by level would reverse.
TEST_F(ReportTest, WalkIsDepthFirstInSearchOrder) {
  Dir("A/B/D");
  Dir("A/C");
  File("A/B/D/d", 1);
  File("A/C/c", 1);
  File("A/a", 1);
  const RunResult run = Run({"f:"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> paths;
  for (const std::string& line : Lines(run.out)) {
    if (line.rfind("F:\\", 0) == 0) paths.push_back(line);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"F:\\A\\", "F:\\A\\B\\",
                                             "F:\\A\\B\\D\\", "F:\\A\\C\\"}));
  const std::vector<std::string> report = Lines(Report());
  ASSERT_GT(report.size(), 6u);
  EXPECT_EQ(report[6].substr(0, 48), Padded("A", 29) + "     3            3");
}

TEST_F(ReportTest, RootListHoldsDirectoriesInSearchOrder) {
  Dir("PUBLIC");
  Dir("LOGIN");
  Dir(".config");
  // In byte order of the host names ("%" 25h, "0" 30h, ":" 3Ah), not of
  // the escaped ones: a% (a%25), a0, a:b (a%3Ab).
  Dir("a0");
  Dir("a:b");
  Dir("a%");
  File("README", 5);
  File("PUBLIC/p", 7);
  tree_.MakeSymlink(tree_.Path("vol/PUBLIC"), "vol/LINK");
  const RunResult run = Run({"f:", "/s"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> labels;
  const std::vector<std::string> report = Lines(Report());
  for (size_t i = 5; i < report.size() && !report[i].empty(); ++i) {
    // Cutting at the first space shortens "Root Directory" to "Root"; none of the directory names
    // made here contains a space.
    labels.push_back(report[i].substr(0, report[i].find(' ')));
  }
  // Sorting the escaped names would put a%3Ab before a0, since "%" is lower than "0".
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Root", ".config", "LOGIN", "PUBLIC",
                                      "a%25", "a0", "a%3Ab"}));
  // README and the link LINK are the root's files.
  EXPECT_EQ(report[5].substr(29, 6), "     2");
}

TEST_F(ReportTest, SilentRunWritesTheSameReport) {
  Dir("A/B");
  File("A/B/x", 100);
  File("y", 3);
  ASSERT_EQ(Run({"f:"}).status, 0);
  // Taken before the second run, which writes its report under the same name.
  const std::string loud = MaskTimes(Report());
  const RunResult quiet = Run({"f:", "/s"});
  ASSERT_EQ(quiet.status, 0);
  EXPECT_EQ(MaskTimes(Report()), loud);
  EXPECT_EQ(Lines(quiet.out).size(), 2u);
}

TEST_F(ReportTest, TwoRunsGiveTheSameBytesButForTimes) {
  Dir("A/B");
  Dir("C");
  File("A/B/x", 100);
  File("A/z", 5000);
  File("C/y", 3);
  File("r", 1);
  const RunResult first = Run({"f:"});
  const std::string first_report = Report();
  const RunResult second = Run({"f:"});
  EXPECT_EQ(MaskTimes(second.out), MaskTimes(first.out));
  EXPECT_EQ(MaskTimes(Report()), MaskTimes(first_report));
}

TEST_F(ReportTest, VanishedOwnerIsNamedSo) {
  // With no owners defined, the file's owner ID has no name to be found under.
  SetOwners({});
  File("orphan", 10);
  const RunResult run = Run({"f:"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The line end is part of the searched text, so nothing may follow the owner on that line.
  EXPECT_NE(
      run.out.find(EchoLine("orphan", 10, "Owner no longer exists") + "\r\n"),
      std::string::npos)
      << run.out;
  EXPECT_NE(Report().find("Owner no longer exists            1"),
            std::string::npos);
}

TEST_F(ReportTest, SeveralOwnersWhenRunAsRoot) {
  if (!RunningAsRoot()) GTEST_SKIP() << "chown needs root";
  // Two names differ only in case and must stay separate owners; ID 4999, used below, is left
  // without a name.
  SetOwners({{4101, "alice"}, {4102, "bob"}, {4103, "Alice"}});
  Dir("D");
  File("D/1", 10, 4102);
  File("D/2", 20, 4101);
  File("D/3", 30, 4102);
  File("D/4", 40, 4103);
  File("D/5", 50, 4999);
  const RunResult run = Run({"f:", "/s"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> rows;
  const std::vector<std::string> report = Lines(Report());
  for (size_t i = 11; i + 2 < report.size(); ++i) {
    // Name, file count and size only: without the disk space the test holds for any allocation
    // unit.
    rows.push_back(report[i].substr(0, 28) + "|" + report[i].substr(28, 7) +
                   "|" + report[i].substr(35, 13));
  }
  // Owners come in the order their first file is met, not by name or ID: bob leads through D/1,
  // and his row adds D/1 and D/3, 10 + 30 = 40 bytes.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      Padded("bob", 28) + "|      2|           40",
                      Padded("alice", 28) + "|      1|           20",
                      Padded("Alice", 28) + "|      1|           40",
                      Padded("Owner no longer exists", 28) +
                          "|      1|           50"}));
}

}  // namespace
}  // namespace plenzor::e2e
