// The ways a run ends, on the built binary: their texts and exit statuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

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

TEST_F(EndingsTest, ReadAheadVariablesTakeOnlyANumberInTheirRange) {
  File("a", 10);
  const struct {
    const char* variable;
    const char* value;
    const char* range;  // empty: accepted
  } cases[] = {
      {"PLENZOR_THREADS", "0", "256"},
      {"PLENZOR_THREADS", "-1", "256"},
      {"PLENZOR_THREADS", "abc", "256"},
      {"PLENZOR_THREADS", "99999", "256"},
      {"PLENZOR_THREADS", "", "256"},
      {"PLENZOR_THREADS", "4x", "256"},
      {"PLENZOR_THREADS", "1e3", "256"},
      {"PLENZOR_THREADS", "0x10", "256"},
      {"PLENZOR_THREADS", "1 ", "256"},
      {"PLENZOR_THREADS", "257", "256"},
      {"PLENZOR_READ_AHEAD_BYTES", "0", "1073741824"},
      {"PLENZOR_READ_AHEAD_BYTES", "4MiB", "1073741824"},
      {"PLENZOR_READ_AHEAD_BYTES", "-1", "1073741824"},
      {"PLENZOR_READ_AHEAD_BYTES", "1 ", "1073741824"},
      {"PLENZOR_READ_AHEAD_BYTES", "1073741825", "1073741824"},
      {"PLENZOR_THREADS", "1", ""},
      {"PLENZOR_THREADS", "256", ""},
      {"PLENZOR_READ_AHEAD_BYTES", "1", ""},
      {"PLENZOR_READ_AHEAD_BYTES", "1073741824", ""},
  };
  for (const auto& c : cases) {
    Environment env = Env();
    env[c.variable] = c.value;
    const RunResult run = RunPlenzor({"f:", "/s"}, env, tree_.Path("work"));
    const std::string which = std::string(c.variable) + "=\"" + c.value + "\"";
    if (*c.range == '\0') {
      EXPECT_EQ(run.status, 0) << which << "\n" << run.err;
      continue;
    }
    // One line, before the banner, as for a malformed drive map.
    EXPECT_EQ(run.status, 7) << which;
    EXPECT_EQ(run.out, "") << which;
    EXPECT_EQ(run.err, "plenzor: " + std::string(c.variable) + ": \"" +
                           c.value + "\" is not a whole number from 1 to " +
                           c.range + "\n");
  }
}

TEST_F(EndingsTest, AWorkingDirectoryNoPathCanNameIsOneLineAndExit7) {
  // Deeper than PATH_MAX: two halves of short enough paths, joined by a
  // symbolic link the run's working directory is reached through.
  std::string half;
  for (int i = 0; i < 20; ++i) half += "/" + std::string(120, 'd');
  half.erase(0, 1);
  tree_.MakeDir(half);
  tree_.MakeSymlink(tree_.Path(half), "hop");
  tree_.MakeDir("hop/" + half);
  const std::string deep = tree_.Path("hop/" + half);
  File("a", 10);

  const std::string start = tree_.Path(half).substr(0, 40);
  for (const char* volumes : {"", "SYS=.", "SYS=sub"}) {
    Environment env = Env();
    env.erase("PLENZOR_VOLUMES");
    if (*volumes != '\0') env["PLENZOR_VOLUMES"] = volumes;
    const RunResult run = RunPlenzor({"f:", "/s"}, env, deep);
    EXPECT_EQ(run.status, 7) << volumes;
    EXPECT_EQ(run.out, "") << volumes;
    EXPECT_TRUE(run.err.starts_with(
        "plenzor: the working directory cannot be named: its path is "))
        << run.err;
    EXPECT_TRUE(run.err.ends_with(
        " bytes, more than the 4095 a path may have (" + start + "...)\n"))
        << run.err;
  }
  // A volume named by its own path is counted from there; the report goes
  // into the working directory.
  const RunResult run = RunPlenzor({"f:", "/s"}, Env(), deep);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(FileExists(deep + "/PLENZOR.DAT"));

  // The tree is taken down by paths short enough to name.
  std::remove((deep + "/PLENZOR.DAT").c_str());
  for (std::string rest = half; !rest.empty();) {
    ::rmdir(tree_.Path("hop/" + rest).c_str());
    const size_t slash = rest.rfind('/');
    rest.erase(slash == std::string::npos ? 0 : slash);
  }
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
  EXPECT_EQ(run.err, "Error 75 at pgm-ctr: 420\ncreating " +
                         tree_.Path("work/REPORT.TXT") + ": a directory\n");
}

TEST_F(EndingsTest, ReportInAMissingDirectoryIsError76) {
  File("a", 10);
  const RunResult run = Run({"f:", "/o:nodir/report.txt", "/s"});
  EXPECT_EQ(run.status, 6);
  // The report's place is fixed by its DOS name when the run starts.
  std::string place = "C:" + tree_.Path("work/NODIR/REPORT.TXT");
  std::replace(place.begin(), place.end(), '/', '\\');
  EXPECT_EQ(run.err, "Error 76 at pgm-ctr: 420\ncreating " + place +
                         ": no such directory\n");
}

TEST_F(EndingsTest, FullDiskKeepsTheLinesWrittenBefore) {
  // A file-size limit is a full disk to the program (a device such as
  // /dev/full is no report file): the report stops at its last whole line.
  File("a", 10);
  Dir("B");
  const RunResult run =
      RunPlenzor({"f:", "/s"}, Env(), tree_.Path("work"),
                 {{{RLIMIT_FSIZE, 260}}, "", std::nullopt, ""});
  EXPECT_EQ(run.status, 6);
  EXPECT_EQ(run.err, "Error 61 at pgm-ctr: 440\nwriting " +
                         tree_.Path("work/PLENZOR.DAT") +
                         ": no space left, or past the file-size limit\n");
  const std::string report = Report();
  EXPECT_LE(report.size(), 260u);
  EXPECT_TRUE(report.ends_with("\r\n")) << report;
  EXPECT_NE(report.find("Root Directory"), std::string::npos) << report;
}

TEST_F(EndingsTest, AFailedCloseOfTheReportIsItsErrorWithTheLinesBefore) {
  // The host's close made to fail (strace injects the error into the
  // report's second close): an I/O error is 75 at the close, a full disk
  // or quota 61; the lines written before stay whole.
  const std::string strace = "/usr/bin/strace";
  if (::access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << strace;
  File("a", 10);
  Dir("B");
  const struct {
    const char* error;
    const char* failure;
    const char* detail;
  } cases[] = {
      {"EIO", "Error 75 at pgm-ctr: 450", "Input/output error"},
      {"ENOSPC", "Error 61 at pgm-ctr: 450",
       "no space left, or over the disk quota"},
      {"EDQUOT", "Error 61 at pgm-ctr: 450",
       "no space left, or over the disk quota"},
  };
  const std::string report = tree_.Path("work/PLENZOR.DAT");
  Environment env = Env();
  env["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak check cannot run traced
  for (const auto& c : cases) {
    std::remove(report.c_str());
    const RunResult run = RunPlenzorUnder(
        {strace, "-o", "/dev/null", "-f", "-P", report, "-e", "trace=close",
         "-e", std::string("inject=close:error=") + c.error + ":when=2"},
        {"f:", "/s"}, env, tree_.Path("work"));
    if (run.err.starts_with("strace:")) GTEST_SKIP() << run.err;
    EXPECT_EQ(run.status, 6) << c.error;
    EXPECT_EQ(run.err, std::string(c.failure) + "\nclosing " + report + ": " +
                           c.detail + "\n");
    const std::string lines = Report();
    EXPECT_TRUE(lines.ends_with("\r\n")) << lines;
    EXPECT_NE(ReportLine(lines, "Root Directory"), "") << lines;
  }
}

TEST_F(EndingsTest, AListingTheHostFailsIsItsOwnErrorNeverAMissingDirectory) {
  // strace makes every getdents64 or statx of one directory fail: an I/O
  // error is 57 and out of memory 7, at the root (the trap: at 210 for its
  // listing, at 200 for an entry's attribute) as below it (the Skipped line
  // for a listing, each file's own code for its stat), whoever lists it;
  // never 76.
  const std::string strace = "/usr/bin/strace";
  if (::access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << strace;
  File("a", 10);
  Dir("LOGIN");
  File("LOGIN/f", 10);
  Dir("PUBLIC");
  File("PUBLIC/g", 20);
  const struct {
    const char* directory;
    const char* call;
    const char* error;
    int status;
    const char* shown;
  } cases[] = {
      {"", "getdents64", "EIO", 5,
       " Error # 57 at ERADR= 210 in GetRootSubDirs"},
      {"", "getdents64", "ENOMEM", 5,
       " Error # 7 at ERADR= 210 in GetRootSubDirs"},
      {"", "statx", "EIO", 5, " Error # 57 at ERADR= 200 in GetRootSubDirs"},
      {"LOGIN", "getdents64", "EIO", 1, "Skipped F:\\LOGIN\\ (Error 57)"},
      {"LOGIN", "getdents64", "ENOMEM", 1, "Skipped F:\\LOGIN\\ (Error 7)"},
      {"LOGIN", "statx", "EIO", 1, "F:\\LOGIN\\\r\nCCode = 161 "},
  };
  Environment env = Env();
  env["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak check cannot run traced
  for (const auto& c : cases) {
    const std::string at =
        std::string(c.directory) + " " + c.call + " " + c.error;
    const RunResult run = RunPlenzorUnder(
        {strace, "-o", "/dev/null", "-f", "-P",
         tree_.Path("vol/") + c.directory, "-e", std::string("trace=") + c.call,
         "-e", std::string("inject=") + c.call + ":error=" + c.error},
        {"f:", "/s"}, env, tree_.Path("work"));
    if (run.err.starts_with("strace:")) GTEST_SKIP() << run.err;
    EXPECT_EQ(run.status, c.status) << at << run.out << run.err;
    EXPECT_NE(run.out.find(std::string(c.shown) + "\r\n"), std::string::npos)
        << at << run.out;
  }
}

TEST_F(EndingsTest, AnEntryWhoseStatFailsCostsThatEntryOnly) {
  // strace fails the statx of one name (a relative -P path matches the
  // name as the call gives it, relative to its directory's descriptor): a
  // file gets its own completion code and a directory its Skipped line;
  // the rest of its directory and its siblings' sub-trees are counted, it
  // is counted nowhere, and the run says something was left out.
  const std::string strace = "/usr/bin/strace";
  if (::access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << strace;
  for (const char* dir : {"LOGIN/SUB", "LOGIN/UNREAD.DIR/DEEP", "LOGIN/ZED"}) {
    Dir(dir);
  }
  File("a", 1);
  File("LOGIN/f", 10);
  File("LOGIN/unread.dat", 1000);
  File("LOGIN/z", 20);
  File("LOGIN/SUB/h", 100);
  File("LOGIN/UNREAD.DIR/x", 5000);
  File("LOGIN/UNREAD.DIR/DEEP/y", 7000);
  File("LOGIN/ZED/w", 200);
  const struct {
    const char* name;
    const char* error;
    const char* shown;
  } cases[] = {
      // A file's line comes after its directory's path line.
      {"unread.dat", "EIO", "\r\nF:\\LOGIN\\\r\nCCode = 161 \r\n"},
      {"unread.dat", "ENOMEM", "\r\nF:\\LOGIN\\\r\nCCode = 161 \r\n"},
      {"UNREAD.DIR", "EIO",
       "\r\nSkipped F:\\LOGIN\\UNREAD.DIR\\ (Error 57)\r\n"},
      {"UNREAD.DIR", "ENOMEM",
       "\r\nSkipped F:\\LOGIN\\UNREAD.DIR\\ (Error 7)\r\n"},
  };
  Environment env = Env();
  env["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak check cannot run traced
  for (const auto& c : cases) {
    const std::string at = std::string(c.name) + " " + c.error + "\n";
    const RunResult run = RunPlenzorUnder(
        {strace, "-o", "/dev/null", "-f", "-P", c.name, "-e", "trace=statx",
         "-e", std::string("inject=statx:error=") + c.error},
        {"f:", "/s"}, env, tree_.Path("work"));
    if (run.err.starts_with("strace:")) GTEST_SKIP() << run.err;
    EXPECT_EQ(run.status, 1) << at << run.out << run.err;
    EXPECT_NE(run.out.find(c.shown), std::string::npos) << at << run.out;
    // Everything but the failed entry: its size, or its sub-tree's, is in
    // no block, owner or total.
    const bool file = std::string_view(c.name) == "unread.dat";
    const std::string total =
        file ? "Files: 7  File Size: 12,331  " : "Files: 6  File Size: 1,331  ";
    const std::string report = Report();
    EXPECT_NE(report.find("\r\n" + total), std::string::npos) << at << report;
    EXPECT_EQ(report.find(file ? "1,000" : "5,000"), std::string::npos)
        << at << report;
  }
}

TEST_F(EndingsTest, TooFewDescriptorsIsError67AndNeverAMissingDirectory) {
  // Every directory exists, so none may be said to be missing, whatever the
  // limit: the run is counted, or a block is skipped with 67, or it ends
  // with 67 and what failed on the host.
  Dir("LOGIN/SUB");
  File("LOGIN/f", 10);
  Dir("PUBLIC");
  File("a", 5);
  bool ended_with_67 = false;
  bool skipped_with_67 = false;
  bool counted = false;
  for (unsigned long limit = 4; limit <= 12; ++limit) {
    const RunResult run =
        RunPlenzor({"f:", "/s"}, Env(), tree_.Path("work"),
                   {{{RLIMIT_NOFILE, limit}}, "", std::nullopt, ""});
    const std::string seen =
        "limit " + std::to_string(limit) + ":\n" + run.out + run.err;
    EXPECT_EQ(seen.find("Error 76"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("Error 53"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("CCode = 156"), std::string::npos) << seen;
    for (const std::string& line : Lines(run.out)) {
      if (!line.starts_with("Skipped ")) continue;
      EXPECT_TRUE(line.ends_with(" (Error 67)")) << seen;
      skipped_with_67 = true;
    }
    if (run.status == 5 || run.status == 6) {
      // The failure line (the root list's trap, or a report file's), then
      // the host's: "... too many open files".
      EXPECT_TRUE(run.status == 6 ||
                  run.out.ends_with("\r\n Error # 67 at ERADR= 210 in "
                                    "GetRootSubDirs\r\n"))
          << seen;
      EXPECT_TRUE(run.status == 5 ||
                  run.err.starts_with("Error 67 at pgm-ctr: 4"))
          << seen;
      EXPECT_TRUE(run.err.ends_with("oo many open files\n")) << seen;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'),
                run.status == 6 ? 2 : 1)
          << seen;
      ended_with_67 = true;
    } else {
      EXPECT_TRUE(run.status == 0 || run.status == 1) << seen;
      counted = counted || run.status == 0;
    }
  }
  // The range reaches from a run that cannot make its report to one that
  // has descriptors enough.
  EXPECT_TRUE(ended_with_67);
  EXPECT_TRUE(counted);
  RecordProperty("skipped_with_67", skipped_with_67 ? "yes" : "no");
}

TEST_F(EndingsTest, ADirectoryOutOfDescriptorsOfTheProcessOrSystemIs67) {
  // Every open of B/C made to fail (strace injects the error into each
  // openat in B, by any thread): the process out of descriptors, or the
  // whole system, is the same 67, never a missing directory.
  const std::string strace = "/usr/bin/strace";
  if (::access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << strace;
  Dir("A");
  File("A/f", 10);
  Dir("B/C");
  File("B/C/g", 10);
  File("B/h", 10);
  Environment env = Env();
  env["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak check cannot run traced
  for (const char* error : {"EMFILE", "ENFILE"}) {
    const RunResult run = RunPlenzorUnder(
        {strace, "-o", "/dev/null", "-f", "-P", tree_.Path("vol/B"), "-e",
         "trace=openat", "-e", std::string("inject=openat:error=") + error},
        {"f:", "/s"}, env, tree_.Path("work"));
    if (run.err.starts_with("strace:")) GTEST_SKIP() << run.err;
    EXPECT_EQ(run.status, 1) << error << run.out << run.err;
    EXPECT_NE(run.out.find("\r\nSkipped F:\\B\\C\\ (Error 67)\r\n"),
              std::string::npos)
        << error << run.out;
    // A's file and B's own are counted; only C is left out.
    EXPECT_NE(Report().find("\r\nFiles: 2  File Size: 20  "), std::string::npos)
        << error << Report();
  }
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
