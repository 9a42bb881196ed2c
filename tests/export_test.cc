// The owner-by-block export, read back as a script would: every figure is
// the report's; an early ending leaves no export; a bad name fails first.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "e2e_fixture.h"

namespace plenzor::e2e {
namespace {

using Figures = std::tuple<int64_t, int64_t, int64_t>;  // files, bytes, disk

int64_t Number(std::string text) {
  std::erase(text, ',');
  return std::stoll(text);
}

// The last three figures of a report line.
Figures ReportFigures(const std::string& line) {
  std::istringstream words(line);
  std::vector<std::string> all;
  for (std::string word; words >> word;) all.push_back(word);
  EXPECT_GE(all.size(), 4u) << line;
  if (all.size() < 4) return {};
  const size_t n = all.size();
  return {Number(all[n - 3]), Number(all[n - 2]), Number(all[n - 1])};
}

// The figures of the report's last line: "Files: n  File Size: n  Disk
// Space: n".
Figures TotalsFigures(const std::string& line) {
  std::istringstream words(line);
  std::vector<std::string> all;
  for (std::string word; words >> word;) all.push_back(word);
  EXPECT_EQ(all.size(), 8u) << line;
  if (all.size() != 8) return {};
  return {Number(all[1]), Number(all[4]), Number(all[7])};
}

// The CSV's rows by block and owner (names here hold no comma or quote).
std::map<std::pair<std::string, std::string>, Figures> CsvRows(
    const std::string& csv) {
  std::map<std::pair<std::string, std::string>, Figures> rows;
  std::vector<std::string> lines = testing::Lines(csv);
  EXPECT_EQ(lines.at(0),
            "block,owner,owner_id,files,bytes,disk_space,allocated");
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    std::vector<std::string> fields;
    std::istringstream in(lines[i]);
    for (std::string field; std::getline(in, field, ',');) {
      fields.push_back(field);
    }
    EXPECT_EQ(fields.size(), 7u) << lines[i];
    if (fields.size() != 7) continue;
    rows[{fields[0], fields[1]}] = {
        std::stoll(fields[3]), std::stoll(fields[4]), std::stoll(fields[5])};
  }
  return rows;
}

Figures JsonFigures(const nlohmann::json& object) {
  return {object["files"], object["bytes"], object["disk_space"]};
}

class ExportTest : public VolumeRunTest {
 protected:
  // Three owners over three blocks; the root's own file is the first block.
  void MakeTree() {
    SetOwners({{CurrentUid(), "SUPERVISOR"}, {4001, "JOE"}, {4002, "ANN"}});
    File("top", 100);
    Dir("A");
    File("A/j1", 3000, 4001);
    File("A/a1", 5000, 4002);
    File("A/j2", 1, 4001);
    Dir("B");
    Dir("B/deep");
    File("B/deep/a2", 70000, 4002);
    File("B/s1", 10);
    Dir("C");
  }
};

TEST_F(ExportTest, CsvAndJsonHoldTheReportsFiguresPerBlockAndOwner) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to give files owners";
  MakeTree();
  const RunResult csv_run = Run({"F:", "/s", "/e:usage.csv"});
  ASSERT_EQ(csv_run.status, 0) << csv_run.err;
  const std::string report = Report();
  const auto rows = CsvRows(ReadFile(tree_.Path("work/USAGE.CSV")));

  const std::vector<std::string> blocks = {"Root Directory", "A", "B", "C"};
  // In the order first met: entries come in byte order, so A/a1 before
  // A/j1.
  const std::vector<std::string> owners = {"SUPERVISOR", "ANN", "JOE"};
  for (const std::string& block : blocks) {
    EXPECT_EQ(rows.at({block, "*"}), ReportFigures(ReportLine(report, block)))
        << block;
  }
  for (const std::string& owner : owners) {
    EXPECT_EQ(rows.at({"*", owner}), ReportFigures(ReportLine(report, owner)))
        << owner;
  }
  EXPECT_EQ(rows.at({"*", "*"}), TotalsFigures(ReportLine(report, "Files:")));
  // What the per-owner table cannot show.
  const int64_t unit =
      static_cast<int64_t>(AllocationUnitOf(tree_.Path("vol")));
  EXPECT_EQ(rows.at({"A", "JOE"}), Figures(2, 3001, 2 * unit));
  EXPECT_EQ(rows.at({"A", "ANN"}),
            Figures(1, 5000, ((5000 + unit - 1) / unit) * unit));
  EXPECT_EQ(std::get<1>(rows.at({"B", "ANN"})), 70000);
  EXPECT_EQ(rows.count({"C", "JOE"}), 0u);
  EXPECT_EQ(rows.count({"Root Directory", "JOE"}), 0u);

  const RunResult json_run = Run({"F:", "/s", "/e:usage.json"});
  ASSERT_EQ(json_run.status, 0) << json_run.err;
  const auto json =
      nlohmann::json::parse(ReadFile(tree_.Path("work/USAGE.JSON")));
  EXPECT_EQ(json["drive"], "F:");
  EXPECT_EQ(json["volume_path"], "SYS:");
  EXPECT_EQ(json["allocation_unit"], unit);
  ASSERT_EQ(json["blocks"].size(), blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    const auto& block = json["blocks"][i];
    EXPECT_EQ(block["name"], blocks[i]);
    EXPECT_EQ(JsonFigures(block), rows.at({blocks[i], "*"}));
    for (const auto& owner : block["owners"]) {
      EXPECT_EQ(JsonFigures(owner),
                rows.at({blocks[i], owner["name"].get<std::string>()}));
    }
  }
  EXPECT_EQ(json["blocks"][1]["owners"][0]["name"], "ANN");  // first met
  EXPECT_EQ(json["blocks"][1]["owners"][0]["id"], 4002);
  ASSERT_EQ(json["owners"].size(), owners.size());
  for (size_t i = 0; i < owners.size(); ++i) {
    EXPECT_EQ(json["owners"][i]["name"], owners[i]);
    EXPECT_EQ(JsonFigures(json["owners"][i]), rows.at({"*", owners[i]}));
  }
  EXPECT_EQ(JsonFigures(json["totals"]), rows.at({"*", "*"}));
}

// Owners the report shows as one row (two IDs that no user has, and a user
// of the same name) are a row per object ID in the export, adding up to the
// report's row; a name a spreadsheet would run is shown as text.
TEST_F(ExportTest, OwnersTheReportMergesAreKeptApartByObjectId) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to give files owners";
  SetOwners({{CurrentUid(), "SUPERVISOR"}, {4003, "Owner no longer exists"}});
  Dir("=1+1");
  File("=1+1/a", 100, 4901);
  File("=1+1/b", 20, 4902);
  File("=1+1/c", 3, 4003);
  File("=1+1/d", 5000, 4901);
  const RunResult run = Run({"F:", "/s", "/e:usage.csv"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Figures merged =
      ReportFigures(ReportLine(Report(), "Owner no longer exists"));

  // owner_id -> figures, for the block's rows and for the owners' totals.
  std::map<std::string, Figures> in_block;
  std::map<std::string, Figures> in_run;
  for (const std::string& line :
       testing::Lines(ReadFile(tree_.Path("work/USAGE.CSV")))) {
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, ',');) f.push_back(field);
    if (f.size() != 7 || f[1] != "Owner no longer exists") continue;
    const Figures figures = {std::stoll(f[3]), std::stoll(f[4]),
                             std::stoll(f[5])};
    if (f[0] == "'=1+1") in_block[f[2]] = figures;
    if (f[0] == "*") in_run[f[2]] = figures;
  }
  const std::vector<std::string> ids = {"4003", "4901", "4902"};
  ASSERT_EQ(in_run.size(), ids.size());
  Figures sum;
  for (const std::string& id : ids) {
    ASSERT_EQ(in_run.count(id), 1u) << id;
    EXPECT_EQ(in_block.at(id), in_run.at(id)) << id;
    std::get<0>(sum) += std::get<0>(in_run.at(id));
    std::get<1>(sum) += std::get<1>(in_run.at(id));
    std::get<2>(sum) += std::get<2>(in_run.at(id));
  }
  EXPECT_EQ(sum, merged);
  EXPECT_EQ(std::get<1>(in_run.at("4901")), 5100);
  EXPECT_EQ(std::get<0>(in_run.at("4003")), 1);
}

// The exports name a block as the report does, escapes and all, and CSV
// and JSON alike write what of that is no UTF-8 as `%` and two hex digits,
// so two names never become one.
TEST_F(ExportTest, NamesAreTheReportsFormsWithWhatIsNoUtf8AsHex) {
  struct Name {
    std::string host, report, exported;
  };
  const std::vector<Name> names = {
      {"a\x1b[31mb", "a%1B[31mb", "a%1B[31mb"},
      {"p%q", "p%25q", "p%25q"},
      {"caf\xe9", "caf\xe9", "caf%E9"},
      {"caf\xe8", "caf\xe8", "caf%E8"},
      {"cut\xe2\xa0", "cut\xe2\xa0", "cut%E2%A0"},
      {"c1\x9b", "c1%9B", "c1%9B"},
  };
  for (const Name& name : names) {
    Dir(name.host);
    File(name.host + "/f", 1);
  }
  ASSERT_EQ(Run({"F:", "/s", "/e:usage.csv"}).status, 0);
  const RunResult json_run = Run({"F:", "/s", "/e:usage.json"});
  ASSERT_EQ(json_run.status, 0) << json_run.err;
  const std::string report = Report();
  const auto rows = CsvRows(ReadFile(tree_.Path("work/USAGE.CSV")));
  const nlohmann::json json =
      nlohmann::json::parse(ReadFile(tree_.Path("work/USAGE.JSON")));
  std::vector<std::string> json_blocks;
  for (const auto& block : json["blocks"]) json_blocks.push_back(block["name"]);
  for (const Name& name : names) {
    SCOPED_TRACE(name.exported);
    EXPECT_NE(report.find("\r\n" + name.report + " "), std::string::npos);
    EXPECT_EQ(rows.count({name.exported, "*"}), 1u);
    EXPECT_NE(std::find(json_blocks.begin(), json_blocks.end(), name.exported),
              json_blocks.end());
  }
}

TEST_F(ExportTest, AnEarlyEndingLeavesTheOldExportAndNoTemporaryFile) {
  File("top", 1);
  Dir("A");
  File("A/f", 1);
  tree_.MakeFile("work/USAGE.CSV", "old");
  tree_.MakeDir("work/RDIR");
  // Esc at the first file; a report file that cannot be made.
  const PtyResult esc = RunPlenzorInPty(
      {"F:", "/e:usage.csv"}, Env(), tree_.Path("work"),
      [](const std::string&) { return std::string(); }, "\x1b");
  EXPECT_EQ(esc.status, 4) << esc.out;
  const RunResult failed = Run({"F:", "/s", "/o:rdir", "/e:usage.csv"});
  EXPECT_EQ(failed.status, 6) << failed.err;
  EXPECT_EQ(failed.err.rfind("Error 75 at pgm-ctr: 420", 0), 0u) << failed.err;
  EXPECT_EQ(ReadFile(tree_.Path("work/USAGE.CSV")), "old");
  EXPECT_FALSE(FileExists(tree_.Path("work/USAGE.CSV.PART")));
}

TEST_F(ExportTest, AnUnusableNameFailsBeforeAnythingIsCounted) {
  File("top", 1);
  tree_.MakeDir("work/ADIR");
  const struct {
    std::string arg;
    std::string error;
  } cases[] = {
      {"/e:", "Error 64 at pgm-ctr: 460\n"},
      {"/e:u?.csv", "Error 64 at pgm-ctr: 460\n"},
      {"/e:plenzor.dat", "Error 64 at pgm-ctr: 460\n"},
      {"/e:nodir\\u.csv", "Error 76 at pgm-ctr: 470\n"},
      {"/e:adir", "Error 75 at pgm-ctr: 470\n"},
      {"/e:null:", "Error 75 at pgm-ctr: 470\n"},
  };
  for (const auto& c : cases) {
    const RunResult run = Run({"F:", c.arg});
    EXPECT_EQ(run.status, 6) << c.arg;
    EXPECT_EQ(run.err.substr(0, c.error.size()), c.error) << c.arg;
    // The banner only: no path or echo line, no report.
    EXPECT_EQ(testing::Lines(run.out).size(), 2u) << c.arg << run.out;
    EXPECT_FALSE(FileExists(tree_.Path("work/PLENZOR.DAT"))) << c.arg;
  }
}

// The banner only: no path or echo line, no report.
void ExpectNothingCounted(const RunResult& run, const std::string& what,
                          const std::string& work) {
  EXPECT_EQ(testing::Lines(run.out).size(), 2u) << what << run.out;
  EXPECT_FALSE(FileExists(work + "/PLENZOR.DAT")) << what;
}

// The export never reaches the report's entry: not by its temporary name,
// nor through another drive onto the same directory. Refused before the
// scan; the old report is left as it was.
TEST_F(ExportTest, ANameThatReachesTheReportFailsBeforeTheScan) {
  File("top", 1);
  const struct {
    std::string drives;
    std::string report;
    std::string name;
    std::string report_file;  // from the tree's top
  } cases[] = {
      {"F=SYS:", "/o:x.part", "/e:x", "work/X.PART"},
      // W: is the working directory, C:'s current directory.
      {"F=SYS:;W=WORK:", "/o:r.dat", "/e:w:\\r.dat", "work/R.DAT"},
      {"F=SYS:;W=WORK:", "/o:r.dat.part", "/e:w:\\R.DAT", "work/R.DAT.PART"},
      // Two drives on one volume.
      {"F=SYS:;G=SYS:", "/o:f:\\r.dat", "/e:g:\\r.dat", "vol/R.DAT"},
  };
  for (const auto& c : cases) {
    tree_.MakeFile(c.report_file, "old report");
    Environment env = Env();
    env["PLENZOR_VOLUMES"] =
        "SYS=" + tree_.Path("vol") + ";WORK=" + tree_.Path("work");
    env["PLENZOR_DRIVES"] = c.drives;
    const RunResult run =
        RunPlenzor({"F:", c.report, c.name}, env, tree_.Path("work"));
    const std::string what = c.report + " " + c.name;
    EXPECT_EQ(run.status, 6) << what;
    EXPECT_EQ(run.err, "Error 64 at pgm-ctr: 460\n") << what;
    EXPECT_EQ(testing::Lines(run.out).size(), 2u) << what << run.out;
    EXPECT_EQ(ReadFile(tree_.Path(c.report_file)), "old report") << what;
    std::remove(tree_.Path(c.report_file).c_str());
  }
}

// Every name the export may not have is refused before the scan, with the
// host's reason; an entry of the temporary name that is anything but a
// regular file with one name is refused and left as it is.
TEST_F(ExportTest, UnusableNamesAndLeftoversAreRefusedBeforeTheScanAndKept) {
  File("top", 1);
  const std::string work = tree_.Path("work");
  tree_.MakeFile("work/other", "another file");
  tree_.MakeDir("work/SUB");
  const auto make_entry = [&](const std::string& kind, const std::string& at) {
    if (kind == "symlink") return symlink("other", at.c_str()) == 0;
    if (kind == "directory link") return symlink("SUB", at.c_str()) == 0;
    if (kind == "dangling") return symlink("/nowhere", at.c_str()) == 0;
    if (kind == "fifo") return mkfifo(at.c_str(), 0644) == 0;
    if (kind == "device") {
      return mknod(at.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
    }
    if (kind == "hard link") {
      return link((work + "/other").c_str(), at.c_str()) == 0;
    }
    return false;
  };
  const struct {
    std::string kind;
    std::string entry;  // made in the working directory
    std::string name;
    std::string detail;
  } cases[] = {
      {"dangling", "L.CSV", "/e:l.csv",
       "checking " + work + "/L.CSV: a symbolic link"},
      {"symlink", "L.CSV", "/e:l.csv",
       "checking " + work + "/L.CSV: a symbolic link"},
      {"", "", "/e:f:\\", "checking F:\\: a directory"},
      // Never followed on the way to the file either.
      {"directory link", "LNK", "/e:lnk\\e.csv",
       "checking " + work + "/LNK: a symbolic link"},
      {"fifo", "E.CSV.PART", "/e:e.csv",
       "checking " + work + "/E.CSV.PART: not a regular file"},
      {"device", "E.CSV.PART", "/e:e.csv",
       "checking " + work + "/E.CSV.PART: not a regular file"},
      {"symlink", "E.CSV.PART", "/e:e.csv",
       "checking " + work + "/E.CSV.PART: a symbolic link"},
      {"hard link", "E.CSV.PART", "/e:e.csv",
       "checking " + work +
           "/E.CSV.PART: a file with another name (a hard "
           "link)"},
  };
  for (const auto& c : cases) {
    const std::string what = c.kind + " " + c.entry;
    const std::string at = work + "/" + c.entry;
    if (c.kind == "device" && !RunningAsRoot()) continue;
    struct stat before {};
    if (!c.kind.empty()) {
      ASSERT_TRUE(make_entry(c.kind, at)) << what;
      ASSERT_EQ(lstat(at.c_str(), &before), 0) << what;
    }
    const RunResult run = Run({"F:", c.name});
    EXPECT_EQ(run.status, 6) << what;
    EXPECT_EQ(run.err, "Error 75 at pgm-ctr: 470\n" + c.detail + "\n") << what;
    ExpectNothingCounted(run, what, work);
    if (!c.kind.empty()) {
      struct stat after {};
      EXPECT_EQ(lstat(at.c_str(), &after), 0) << what << ": deleted";
      EXPECT_EQ(after.st_ino, before.st_ino) << what;
      EXPECT_EQ(after.st_mode, before.st_mode) << what;
      std::remove(at.c_str());
    }
  }
  EXPECT_EQ(ReadFile(work + "/other"), "another file");
}

// Runs over a small tree with an old export, under strace: a signal or an
// error injected at a chosen call on the export's temporary file (a signal
// injected as a call starts is taken as the call returns), so nothing
// depends on timing.
class ExportUnderStraceTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << "no " << kStrace;
    File("top", 1);
    Dir("A");
    File("A/f", 10);
  }

  // injections: strace's "-e inject=..." values; only calls on the
  // temporary file (by its name, or by a descriptor open on it) count.
  RunResult RunInjecting(const std::vector<std::string>& injections) {
    tree_.MakeFile("work/USAGE.CSV", "old");
    std::remove(tree_.Path("work/PLENZOR.DAT").c_str());
    std::vector<std::string> strace = {
        kStrace, "-o", "/dev/null", "-P", "USAGE.CSV.PART", "-P", Temporary()};
    for (const std::string& injection : injections) {
      strace.push_back("-e");
      strace.push_back("inject=" + injection);
    }
    Environment env = Env();
    env["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak check cannot run traced
    RunResult run = RunPlenzorUnder(strace, {"F:", "/s", "/e:usage.csv"}, env,
                                    tree_.Path("work"));
    if (run.err.starts_with("strace:")) skipped_ = run.err;
    return run;
  }

  std::string Temporary() const { return tree_.Path("work/USAGE.CSV.PART"); }
  std::string Export() const { return ReadFile(tree_.Path("work/USAGE.CSV")); }

  static constexpr const char* kStrace = "/usr/bin/strace";
  std::string skipped_;  // why strace could not run
};

// A second signal just after the temporary file is made (before the scan,
// where it is made and taken away again to see that it can be, and at the
// end) ends the run at once: the file is taken away, the old export kept.
TEST_F(ExportUnderStraceTest, ASecondSignalJustAfterTheCreateTakesTheFileAway) {
  const struct {
    const char* where;
    int open_call;      // the create is this open of the name
    int truncate_call;  // and the cut to length 0 just after, this one
  } cases[] = {{"before the scan", 1, 1}, {"at the end", 3, 2}};
  for (const auto& c : cases) {
    const RunResult run = RunInjecting(
        {"openat:signal=SIGTERM:when=" + std::to_string(c.open_call),
         "ftruncate:signal=SIGINT:when=" + std::to_string(c.truncate_call)});
    if (!skipped_.empty()) GTEST_SKIP() << skipped_;
    EXPECT_TRUE(run.status == 128 + SIGINT || run.status == 128 + SIGTERM)
        << c.where << ": " << run.status << run.err;
    EXPECT_FALSE(FileExists(Temporary())) << c.where;
    EXPECT_EQ(Export(), "old") << c.where;
  }
}

// A SIGTERM just after the rename still ends the run with its status; the
// new export is then in place.
TEST_F(ExportUnderStraceTest,
       ASignalJustAfterTheRenameEndsTheRunWithItsStatus) {
  const RunResult run = RunInjecting({"renameat,renameat2:signal=SIGTERM"});
  if (!skipped_.empty()) GTEST_SKIP() << skipped_;
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
  EXPECT_TRUE(Export().starts_with("block,owner,")) << Export();
  EXPECT_FALSE(FileExists(Temporary()));
  EXPECT_NE(ReportLine(Report(), "Files:"), "");
}

// A signal that ends the process by its default action (no request the
// run stops for) while the temporary file is written still takes it away.
TEST_F(ExportUnderStraceTest, AnEndingSignalWhileTheFileIsWrittenTakesItAway) {
  for (const int signo : {SIGUSR1, SIGALRM}) {
    const RunResult run =
        RunInjecting({"write:signal=" + std::to_string(signo) + ":when=1"});
    if (!skipped_.empty()) GTEST_SKIP() << skipped_;
    EXPECT_EQ(run.status, 128 + signo) << signo << run.err;
    EXPECT_FALSE(FileExists(Temporary())) << signo;
    EXPECT_EQ(Export(), "old") << signo;
  }
}

// The host's close of the written temporary file fails for want of room:
// error 61 at the write, with the host's reason; the old export is kept and
// the temporary file taken away.
TEST_F(ExportUnderStraceTest, AFullDiskAtTheCloseKeepsTheOldExport) {
  // Every close of it after the first (the check's before the scan): the
  // write's, and the one of a descriptor that held the check's file.
  const RunResult run = RunInjecting({"close:error=ENOSPC:when=2+"});
  if (!skipped_.empty()) GTEST_SKIP() << skipped_;
  EXPECT_EQ(run.status, 6);
  EXPECT_EQ(run.err, "Error 61 at pgm-ctr: 480\nclosing " + Temporary() +
                         ": no space left, or over the disk quota\n");
  EXPECT_EQ(Export(), "old");
  EXPECT_FALSE(FileExists(Temporary()));
}

}  // namespace
}  // namespace plenzor::e2e
