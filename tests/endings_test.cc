// The ways a run ends, on the built binary: their texts and exit statuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "e2e_fixture.h"

namespace plenzor::e2e {
namespace {

constexpr const char* kTitle = "Plenzor 1.00";
constexpr const char* kNotice = "(c) 2026 The Plenzor developers";

using EndingsTest = VolumeRunTest;

TEST_F(EndingsTest, RejectedDriveArgumentShowsBannerThenUsage) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"/s", "f:"}, {"f:\\"}}) {
    const RunResult run = Run(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(MaskTimes(run.out),
              std::string(kTitle) + " started at hh:mm:ss\r\n" + kNotice +
                  "\r\n" + kTitle + "\r\n" + kNotice +
                  "\r\n"
                  "Usage: Plenzor d: [/o:filename] [/s]\r\n"
                  "\r\n"
                  "d: is the drive to analyze\r\n"
                  "/o:filename (optional) is the output file name "
                  "(PLENZOR.DAT by default)\r\n"
                  "/s (optional) suppresses output to the screen during "
                  "analysis\r\n");
    EXPECT_EQ(run.err, "");
  }
  EXPECT_FALSE(FileExists(tree_.Path("work/PLENZOR.DAT")));
}

TEST_F(EndingsTest, LocalDriveHasNoVolumePath) {
  const RunResult run = Run({"c:", "/s"});
  EXPECT_EQ(run.status, 3);
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "Failure. CCode% = 155 ");
  EXPECT_FALSE(FileExists(tree_.Path("work/PLENZOR.DAT")));
}

TEST_F(EndingsTest, UnmappedLetterFailsAtTheChangeToItsRoot) {
  const RunResult run = Run({"q:"});
  EXPECT_EQ(run.status, 6);
  EXPECT_EQ(Lines(run.out).size(), 2u);  // the banner only
  // The failure line, then what failed on the host and why.
  EXPECT_EQ(run.err,
            "Error 68 at pgm-ctr: 100\nentering Q:\\: no such drive\n");
}

TEST_F(EndingsTest, MalformedDriveMapStopsBeforeTheBanner) {
  Environment env = Env();
  env["PLENZOR_DRIVES"] = "F=NOVOL:";
  RunResult run = RunPlenzor({"f:"}, env, tree_.Path("work"));
  EXPECT_EQ(run.status, 7);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("PLENZOR_DRIVES"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("F=NOVOL:"), std::string::npos) << run.err;

  env = Env();
  env["PLENZOR_VOLUMES"] = "SYS";
  run = RunPlenzor({"f:"}, env, tree_.Path("work"));
  EXPECT_EQ(run.status, 7);
  EXPECT_NE(run.err.find("PLENZOR_VOLUMES"), std::string::npos) << run.err;
}

TEST_F(EndingsTest, EmptyReportNameFailsAtTheFirstReport) {
  File("a", 10);
  const RunResult run = Run({"f:", "/o:", "/s"});
  EXPECT_EQ(run.status, 6);
  EXPECT_EQ(run.err, "Error 64 at pgm-ctr: 400\n");
}

TEST_F(EndingsTest, ReportNameOfADirectoryIsError75) {
  tree_.MakeDir("work/REPORT.TXT");
  File("a", 10);
  const RunResult run = Run({"f:", "/o:report.txt", "/s"});
  EXPECT_EQ(run.status, 6);
  EXPECT_EQ(run.err.substr(0, 9), "Error 75 ") << run.err;
}

TEST_F(EndingsTest, ReportInAMissingDirectoryIsError76) {
  File("a", 10);
  const RunResult run = Run({"f:", "/o:nodir/report.txt", "/s"});
  EXPECT_EQ(run.status, 6);
  EXPECT_EQ(run.err.substr(0, 9), "Error 76 ") << run.err;
}

TEST_F(EndingsTest, FullDiskKeepsTheLinesWrittenBefore) {
  // A file-size limit is a full disk to the program (a device such as
  // /dev/full is no report file): the report stops at its last whole line.
  File("a", 10);
  Dir("B");
  const RunResult run = RunPlenzor({"f:", "/s"}, Env(), tree_.Path("work"),
                                   {{{RLIMIT_FSIZE, 260}}, "", std::nullopt});
  EXPECT_EQ(run.status, 6);
  EXPECT_EQ(run.err.substr(0, 9), "Error 61 ") << run.err;
  const std::string report = Report();
  EXPECT_LE(report.size(), 260u);
  EXPECT_TRUE(report.ends_with("\r\n")) << report;
  EXPECT_NE(report.find("Root Directory"), std::string::npos) << report;
}

TEST_F(EndingsTest, AKilledRunsConsoleFileHasEveryBlockLineItsReportHas) {
  // The console is a file; the run is killed (SIGKILL: no ending runs)
  // once the report holds block B, while the large block C is counted.
  File("root", 1);
  for (const char* block : {"A", "B"}) {
    Dir(block);
    File(std::string(block) + "/f", 10);
  }
  Dir("C");
  for (int i = 0; i < 20000; ++i) File("C/f" + std::to_string(i), 1);
  const std::string console_path = tree_.Path("work/console.txt");
  tree_.MakeFile("work/console.txt", "");
  const pid_t run =
      StartPlenzor({"F:"}, Env(), tree_.Path("work"), console_path);
  // Bounded: a run that never reports B fails here.
  for (int i = 0; i < 20000 && Report().find("\r\nB ") == std::string::npos;
       ++i) {
    usleep(500);
  }
  ::kill(run, SIGKILL);
  EXPECT_EQ(WaitForPlenzor(run), 128 + SIGKILL);
  const std::string report = Report();
  ASSERT_NE(report.find("\r\nB "), std::string::npos) << report;
  const std::string console = ReadFile(console_path);
  for (const char* label : {"Root Directory", "A", "B"}) {
    // The console's block line: the label, blanks, then the figures.
    const std::string line_start = std::string("\r\n") + label + " ";
    const size_t at = console.find(line_start);
    ASSERT_NE(at, std::string::npos) << label << "\n" << console;
    EXPECT_EQ(
        console.compare(console.find_first_not_of(' ', at + line_start.size()),
                        6, "Files:"),
        0)
        << label;
  }
}

}  // namespace
}  // namespace plenzor::e2e
