// The history of runs (/h:) on real trees and a real SQLite file: the
// changes the exports give against figures counted here from the tree,
// runs that end early, runs at once, a run killed at every write and sync
// of its transaction, writes that fail, and files that are not ours.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "e2e_fixture.h"
#include "e2e_support.h"

namespace plenzor::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSqlite = "/usr/bin/sqlite3";
constexpr const char* kStrace = "/usr/bin/strace";

// What `sqlite3 file sql` prints (standard output), or "<failed>".
std::string Sqlite(const std::string& file, const std::string& sql) {
  int out[2];
  if (pipe(out) != 0) return "<failed>";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 2);
    execl(kSqlite, kSqlite, file.c_str(), sql.c_str(), nullptr);
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "<failed>";
}

struct Figures {
  int64_t files = 0, bytes = 0, disk_space = 0, allocated = 0;
  void Add(const Figures& other) {
    files += other.files;
    bytes += other.bytes;
    disk_space += other.disk_space;
    allocated += other.allocated;
  }
  bool operator==(const Figures&) const = default;
};

Figures Less(const Figures& a, const Figures& b) {
  return {a.files - b.files, a.bytes - b.bytes, a.disk_space - b.disk_space,
          a.allocated - b.allocated};
}

// (block, owner) -> figures; owner "*" is the block's totals, block "*" the
// owner's, and ("*", "*") the grand totals.
using Usage = std::map<std::pair<std::string, std::string>, Figures>;

class HistoryTest : public VolumeRunTest {
 protected:
  void SetUp() override {
    VolumeRunTest::SetUp();
    if (!RunningAsRoot()) GTEST_SKIP() << "owners need root";
    if (::access(kSqlite, X_OK) != 0) GTEST_SKIP() << "no " << kSqlite;
    SetOwners({{0, "ROOT"}, {1001, "ALICE"}, {1002, "BOB"}});
  }

  std::string History() const { return tree_.Path("work/H.DB"); }

  // The tree's figures, counted here: every regular file by lstat, in the
  // block of its first name below the volume, charged to its owner's name.
  Usage Count() const {
    const std::map<uid_t, std::string> names = {
        {0, "ROOT"}, {1001, "ALICE"}, {1002, "BOB"}};
    const uint64_t unit = AllocationUnitOf(tree_.Path("vol"));
    const fs::path volume = tree_.Path("vol");
    Usage usage;
    usage[{"Root Directory", "*"}];
    for (const auto& top : fs::directory_iterator(volume)) {
      if (top.is_directory() && !top.is_symlink()) {
        usage[{Spelled(top.path().filename()), "*"}];
      }
    }
    usage[{"*", "*"}];
    for (const auto& entry : fs::recursive_directory_iterator(volume)) {
      struct stat st;
      if (lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        continue;
      }
      const fs::path relative = fs::relative(entry.path(), volume);
      const std::string block =
          std::distance(relative.begin(), relative.end()) == 1
              ? "Root Directory"
              : Spelled(*relative.begin());
      const auto size = static_cast<int64_t>(st.st_size);
      const Figures file{
          1, size, static_cast<int64_t>((st.st_size + unit - 1) / unit * unit),
          static_cast<int64_t>(st.st_blocks) * 512};
      const std::string owner = names.at(st.st_uid);
      usage[{block, owner}].Add(file);
      usage[{block, "*"}].Add(file);
      usage[{"*", owner}].Add(file);
      usage[{"*", "*"}].Add(file);
    }
    return usage;
  }

  // A name as the exports spell it: the test's names need only these.
  static std::string Spelled(const std::string& name) {
    std::string out;
    for (const char c : name) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte >= 0x80) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", byte);
        out += hex;
      } else {
        out += c;
      }
    }
    return out;
  }

  // Each row of the CSV export: its figures, status and changes.
  struct Row {
    Figures figures;
    std::string status;
    Figures change;
  };
  static std::map<std::pair<std::string, std::string>, Row> CsvRows(
      const std::string& csv) {
    std::map<std::pair<std::string, std::string>, Row> rows;
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::vector<std::string> cells;
      std::stringstream split(line);
      std::string cell;
      while (std::getline(split, cell, ',')) cells.push_back(cell);
      if (line.ends_with(",")) cells.push_back("");
      if (cells.size() != 12) {
        ADD_FAILURE() << "row " << line;
        continue;
      }
      const auto n = [&](size_t i) { return std::stoll(cells[i]); };
      rows[{cells[0], cells[1]}] = {
          {n(3), n(4), n(5), n(6)}, cells[7], {n(8), n(9), n(10), n(11)}};
    }
    return rows;
  }

  static std::map<std::pair<std::string, std::string>, Row> JsonRows(
      const std::string& text) {
    std::map<std::pair<std::string, std::string>, Row> rows;
    const nlohmann::json json = nlohmann::json::parse(text);
    const auto row = [](const nlohmann::json& item) {
      const auto figures = [](const nlohmann::json& f) {
        return Figures{f["files"], f["bytes"], f["disk_space"], f["allocated"]};
      };
      return Row{figures(item), item["status"], figures(item["change"])};
    };
    for (const auto& block : json["blocks"]) {
      rows[{block["name"], "*"}] = row(block);
      for (const auto& owner : block["owners"]) {
        rows[{block["name"], owner["name"]}] = row(owner);
      }
    }
    for (const auto& owner : json["owners"]) {
      rows[{"*", owner["name"]}] = row(owner);
    }
    rows[{"*", "*"}] = row(json["totals"]);
    return rows;
  }

  // Every figure and change of an export against the tree now and before.
  static void ExpectChanges(
      const std::map<std::pair<std::string, std::string>, Row>& rows,
      const Usage& before, const Usage& now) {
    std::set<std::pair<std::string, std::string>> keys;
    for (const auto& [key, figures] : before) keys.insert(key);
    for (const auto& [key, figures] : now) keys.insert(key);
    EXPECT_EQ(rows.size(), keys.size());
    for (const auto& key : keys) {
      SCOPED_TRACE(key.first + " / " + key.second);
      const auto found = rows.find(key);
      ASSERT_NE(found, rows.end());
      const bool was = before.count(key) != 0;
      const bool is = now.count(key) != 0;
      const Figures then = was ? before.at(key) : Figures{};
      const Figures figures = is ? now.at(key) : Figures{};
      EXPECT_EQ(found->second.figures, figures);
      EXPECT_EQ(found->second.change, Less(figures, then));
      // Totals rows of a block that is still there are "same"; the root's
      // and the grand totals always are.
      const char* status = !was ? "new" : !is ? "gone" : "same";
      EXPECT_EQ(found->second.status, status);
    }
  }

  // The kept directories' figures down to `depth`, counted here by lstat:
  // (path, owner) -> figures, the path's names spelled and joined by "\",
  // owner "*" the directory's totals; a file counts in every kept
  // directory above it.
  Usage CountDirectories(int depth) const {
    const std::map<uid_t, std::string> names = {
        {0, "ROOT"}, {1001, "ALICE"}, {1002, "BOB"}};
    const uint64_t unit = AllocationUnitOf(tree_.Path("vol"));
    const fs::path volume = tree_.Path("vol");
    const auto paths = [&](const fs::path& relative, int levels) {
      std::vector<std::string> out;
      std::string path;
      for (const fs::path& name : relative) {
        if (static_cast<int>(out.size()) == levels) break;
        path += (path.empty() ? "" : "\\") + Spelled(name);
        out.push_back(path);
      }
      return out;
    };
    Usage usage;
    for (const auto& entry : fs::recursive_directory_iterator(volume)) {
      struct stat st;
      if (lstat(entry.path().c_str(), &st) != 0) continue;
      const fs::path relative = fs::relative(entry.path(), volume);
      const int levels =
          static_cast<int>(std::distance(relative.begin(), relative.end()));
      if (S_ISDIR(st.st_mode) && levels <= depth) {
        usage[{paths(relative, levels).back(), "*"}];
      }
      if (!S_ISREG(st.st_mode)) continue;
      const auto size = static_cast<int64_t>(st.st_size);
      const Figures file{
          1, size, static_cast<int64_t>((st.st_size + unit - 1) / unit * unit),
          static_cast<int64_t>(st.st_blocks) * 512};
      for (const std::string& path :
           paths(relative, std::min(depth, levels - 1))) {
        usage[{path, names.at(st.st_uid)}].Add(file);
        usage[{path, "*"}].Add(file);
      }
    }
    return usage;
  }

  // The directory rows of a CSV export with /H: and /D:, by (directory,
  // owner); `status` empty where no change was compared.
  static std::map<std::pair<std::string, std::string>, Row> CsvDirectoryRows(
      const std::string& csv) {
    std::map<std::pair<std::string, std::string>, Row> rows;
    for (const std::string& line : testing::Lines(csv)) {
      std::vector<std::string> cells;
      std::stringstream split(line);
      for (std::string cell; std::getline(split, cell, ',');) {
        cells.push_back(cell);
      }
      if (line.ends_with(",")) cells.push_back("");
      if (cells.size() != 15) {
        ADD_FAILURE() << "row " << line;
        continue;
      }
      if (cells[12].empty() || cells[12] == "depth") continue;
      const auto n = [&](size_t i) {
        return cells[i].empty() ? 0 : std::stoll(cells[i]);
      };
      rows[{cells[13], cells[1]}] = {
          {n(3), n(4), n(5), n(6)}, cells[7], {n(8), n(9), n(10), n(11)}};
    }
    return rows;
  }

  // The same of a JSON export: its tree of directories, and those gone.
  static std::map<std::pair<std::string, std::string>, Row> JsonDirectoryRows(
      const std::string& text) {
    std::map<std::pair<std::string, std::string>, Row> rows;
    const auto figures = [](const nlohmann::json& f) {
      return Figures{f["files"], f["bytes"], f["disk_space"], f["allocated"]};
    };
    const auto row = [&](const nlohmann::json& item) {
      return Row{figures(item), item["status"], figures(item["change"])};
    };
    const auto add = [&](const std::string& path, const nlohmann::json& item) {
      rows[{path, "*"}] = row(item);
      for (const auto& owner : item["owners"]) {
        rows[{path, owner["name"]}] = row(owner);
      }
    };
    const std::function<void(const nlohmann::json&, const std::string&)> walk =
        [&](const nlohmann::json& list, const std::string& above) {
          for (const auto& item : list) {
            const std::string path =
                above.empty() ? std::string(item["name"])
                              : above + "\\" + std::string(item["name"]);
            add(path, item);
            walk(item["children"], path);
          }
        };
    const nlohmann::json json = nlohmann::json::parse(text);
    walk(json["directories"], "");
    for (const auto& gone : json["gone_directories"]) add(gone["path"], gone);
    return rows;
  }

  int64_t RunsInHistory() const {
    const std::string count = Sqlite(History(), "SELECT count(*) FROM run");
    return count == "<failed>" ? -1 : std::stoll(count);
  }
};

// The sqlite3 tool holding the history's write lock (BEGIN IMMEDIATE)
// until Release; Hold returns once the lock is seen taken.
class LockHolder {
 public:
  explicit LockHolder(const std::string& file) : file_(file) {
    int to_tool[2];
    if (pipe(to_tool) != 0) return;
    tool_ = fork();
    if (tool_ == 0) {
      dup2(to_tool[0], 0);
      close(to_tool[0]);
      close(to_tool[1]);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      execl(kSqlite, kSqlite, file.c_str(), nullptr);
      _exit(127);
    }
    close(to_tool[0]);
    input_ = to_tool[1];
  }
  ~LockHolder() { Release(); }

  bool Hold() {
    const std::string hold = "BEGIN IMMEDIATE;\n";
    if (write(input_, hold.data(), hold.size()) !=
        static_cast<ssize_t>(hold.size())) {
      return false;
    }
    // SQLite's reserved byte, write-locked by the tool.
    const int fd = open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    for (int i = 0; fd >= 0 && i < 600000; ++i) {
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = 0x40000001;
      lock.l_len = 1;
      if (fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) {
        close(fd);
        return true;
      }
      usleep(100);
    }
    if (fd >= 0) close(fd);
    return false;
  }
  void Release() {
    if (input_ < 0) return;
    const std::string release = "ROLLBACK;\n.quit\n";
    (void)!write(input_, release.data(), release.size());
    close(input_);
    input_ = -1;
    waitpid(tool_, nullptr, 0);
  }

 private:
  std::string file_;
  pid_t tool_ = -1;
  int input_ = -1;
};

// Python reads the file with its defaults: csv's reader, json.load.
bool PythonReads(const std::string& path) {
  const std::string reader =
      path.ends_with(".JSON")
          ? "import json,sys; json.load(open(sys.argv[1]))"
          : "import csv,sys; list(csv.reader(open(sys.argv[1], newline='')))";
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("python3", "python3", "-c", reader.c_str(), path.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Three runs, with files added, removed and re-owned between them, and a
// block gone and one new: each export says exactly what changed since the
// run before, per block and owner, per block, per owner and in total.
TEST_F(HistoryTest, ThreeRunsGiveTheExactChangesInCsvAndJson) {
  tree_.MakeFile("vol/root.txt", "12345");
  for (const char* dir : {"A/sub", "B", "caf\xe9", "caf\xe8", "EMPTY"}) {
    Dir(dir);
  }
  File("A/a1", 3000, 1001);
  File("A/sub/a2", 5000, 1002);
  tree_.MakeFile("vol/B/b1", std::string(9000, 'b'));
  File("caf\xe9/x", 10, 1001);
  File("caf\xe8/y", 20, 1002);

  // The first run: nothing to compare with.
  ASSERT_EQ(Run({"F:", "/s", "/h:h.db", "/e:first.csv"}).status, 0);
  Usage before = Count();
  const std::string first = ReadFile(tree_.Path("work/FIRST.CSV"));
  EXPECT_NE(first.find("\r\ncaf%E9,ALICE,1001,1,10,"), std::string::npos)
      << first;
  EXPECT_NE(first.find("\r\ncaf%E8,BOB,1002,1,20,"), std::string::npos);
  EXPECT_NE(first.find("\r\n*,*,,6,"), std::string::npos);
  EXPECT_NE(first.find(",,,,,\r\n"), std::string::npos) << first;
  EXPECT_EQ(RunsInHistory(), 1);

  // Second: a file added, one removed, one re-owned, a block gone, one new.
  File("A/a3", 7000, 1001);
  fs::remove(tree_.Path("vol/A/sub/a2"));
  ASSERT_EQ(chown(tree_.Path("vol/B/b1").c_str(), 1002, 0), 0);
  fs::remove_all(tree_.Path("vol/caf\xe8"));
  Dir("NEW");
  File("NEW/n1", 1, 0);
  for (const char* name : {"second.csv", "second.json"}) {
    // Each export against the same history: a copy of it.
    fs::copy_file(History(), tree_.Path("work/H2.DB"),
                  fs::copy_options::overwrite_existing);
    ASSERT_EQ(Run({"F:", "/s", "/h:h2.db", std::string("/e:") + name}).status,
              0);
  }
  fs::rename(tree_.Path("work/H2.DB"), History());
  Usage now = Count();
  const std::string second_csv = tree_.Path("work/SECOND.CSV");
  const std::string second_json = tree_.Path("work/SECOND.JSON");
  ExpectChanges(CsvRows(ReadFile(second_csv)), before, now);
  ExpectChanges(JsonRows(ReadFile(second_json)), before, now);
  EXPECT_TRUE(PythonReads(second_csv));
  EXPECT_TRUE(PythonReads(second_json));
  EXPECT_EQ(RunsInHistory(), 2);

  // Third: re-owned back, the new block emptied, more in the root.
  ASSERT_EQ(chown(tree_.Path("vol/B/b1").c_str(), 0, 0), 0);
  fs::remove(tree_.Path("vol/NEW/n1"));
  tree_.MakeFile("vol/more.txt", std::string(5000, 'm'));
  before = now;
  ASSERT_EQ(Run({"F:", "/s", "/h:h.db", "/e:third.csv"}).status, 0);
  now = Count();
  ExpectChanges(CsvRows(ReadFile(tree_.Path("work/THIRD.CSV"))), before, now);
  EXPECT_EQ(RunsInHistory(), 3);
  // The report is the report a run without a history makes.
  const std::string report = MaskTimes(Report());
  ASSERT_EQ(Run({"F:", "/s"}).status, 0);
  EXPECT_EQ(MaskTimes(Report()), report);
  EXPECT_EQ(Sqlite(History(), "PRAGMA integrity_check"), "ok\n");
}

// A run that ends early adds nothing: by an error, by a signal (raised at
// the report's second write, so nothing depends on timing). A history
// there stays byte for byte; none there is not made.
TEST_F(HistoryTest, ARunThatEndsEarlyAddsNothing) {
  File("a", 10);
  Dir("B");
  File("B/b", 20);
  ASSERT_EQ(Run({"F:", "/s", "/h:kept.db"}).status, 0);
  const std::string kept = ReadFile(tree_.Path("work/KEPT.DB"));
  ASSERT_FALSE(kept.empty());

  // The report a DOS device: the second block's open ends the run.
  for (const char* history : {"/h:kept.db", "/h:new.db"}) {
    const RunResult run = Run({"F:", "/s", "/o:NULL:", history});
    EXPECT_EQ(run.status, 6) << run.err;
    EXPECT_EQ(run.err, "Error 54 at pgm-ctr: 430\n");
  }
  EXPECT_EQ(ReadFile(tree_.Path("work/KEPT.DB")), kept);
  EXPECT_FALSE(FileExists(tree_.Path("work/NEW.DB")));

  if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << "no " << kStrace;
  const std::string report = tree_.Path("work/PLENZOR.DAT");
  Environment env = Env();
  env["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak check cannot run traced
  for (const char* history : {"/h:kept.db", "/h:new.db"}) {
    const RunResult run = RunPlenzorUnder(
        {kStrace, "-o", "/dev/null", "-f", "-P", report, "-e", "trace=write",
         "-e", "inject=write:signal=SIGTERM:when=2"},
        {"F:", "/s", history}, env, tree_.Path("work"));
    if (run.err.starts_with("strace:")) GTEST_SKIP() << run.err;
    EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
  }
  EXPECT_EQ(ReadFile(tree_.Path("work/KEPT.DB")), kept);
  EXPECT_FALSE(FileExists(tree_.Path("work/NEW.DB")));
}

// Two runs that write one history at once both land: both are held at the
// lock (a transaction of the sqlite3 tool) until their reports are done,
// then let go together.
TEST_F(HistoryTest, TwoRunsWritingOneHistoryAtOnceBothLand) {
  File("a", 10);
  tree_.MakeDir("work/one");
  tree_.MakeDir("work/two");
  ASSERT_EQ(Run({"F:", "/s", "/h:h.db"}).status, 0);
  LockHolder holder(History());
  ASSERT_TRUE(holder.Hold());

  const std::string out = tree_.Path("out");
  tree_.MakeFile("out");
  std::vector<pid_t> runs;
  for (const char* where : {"work/one", "work/two"}) {
    runs.push_back(StartPlenzor({"F:", "/s", "/h:..\\h.db"}, Env(),
                                tree_.Path(where), out));
  }
  // Each run's report is whole before it asks for the lock.
  for (const char* where : {"work/one/PLENZOR.DAT", "work/two/PLENZOR.DAT"}) {
    for (int i = 0; i < 60000; ++i) {
      if (ReadFile(tree_.Path(where)).find("Files: ") != std::string::npos) {
        break;
      }
      usleep(1000);
    }
  }
  holder.Release();
  for (const pid_t run : runs) EXPECT_EQ(WaitForPlenzor(run), 0);
  EXPECT_EQ(RunsInHistory(), 3);
  EXPECT_EQ(Sqlite(History(), "PRAGMA integrity_check"), "ok\n");
}

// A run held at another's lock past the wait ends with 70 at 520 and adds
// nothing.
TEST_F(HistoryTest, ALockHeldPastTheWaitIsError70) {
  File("a", 10);
  ASSERT_EQ(Run({"F:", "/s", "/h:h.db"}).status, 0);
  LockHolder holder(History());
  ASSERT_TRUE(holder.Hold());
  const RunResult run = Run({"F:", "/s", "/h:h.db"});
  holder.Release();
  EXPECT_EQ(run.status, 6);
  EXPECT_EQ(run.err, "Error 70 at pgm-ctr: 520\nadding to " + History() +
                         ": locked by another run for more than 5 s\n");
  EXPECT_EQ(RunsInHistory(), 1);
}

// A run killed at any write or sync of its transaction (strace sends
// SIGKILL as the call starts, at every one in turn): the file is whole, as
// sqlite3 checks it, and holds the run whole or not at all; the next run
// adds itself.
TEST_F(HistoryTest, ARunKilledAtEveryWriteHoldsTheWholeRunOrNone) {
  if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << "no " << kStrace;
  File("a", 10, 1001);
  Dir("B");
  File("B/b", 20, 1002);
  Dir("C");
  File("C/c", 30, 0);
  ASSERT_EQ(Run({"F:", "/s", "/h:h.db"}).status, 0);
  const std::string cells_of_last =
      "SELECT count(*) FROM usage WHERE run_id = (SELECT max(id) FROM run)";
  const std::string whole = Sqlite(History(), cells_of_last);
  ASSERT_EQ(whole, "3\n");
  int64_t runs = 1;
  Environment env = Env();
  env["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak check cannot run traced
  for (const char* call : {"pwrite64", "fdatasync", "fsync", "unlinkat"}) {
    int killed = 0;
    for (int n = 1; n < 200; ++n) {
      SCOPED_TRACE(std::string(call) + " " + std::to_string(n));
      const RunResult run =
          RunPlenzorUnder({kStrace, "-o", "/dev/null", "-f", "-e",
                           std::string("trace=") + call, "-e",
                           std::string("inject=") + call +
                               ":signal=SIGKILL:when=" + std::to_string(n)},
                          {"F:", "/s", "/h:h.db"}, env, tree_.Path("work"));
      if (run.err.starts_with("strace:")) GTEST_SKIP() << run.err;
      ASSERT_EQ(Sqlite(History(), "PRAGMA integrity_check"), "ok\n");
      const int64_t now = RunsInHistory();
      if (run.status == 0) {
        EXPECT_EQ(now, runs + 1);
        runs = now;
        break;
      }
      EXPECT_EQ(run.status, 128 + SIGKILL);
      ++killed;
      ASSERT_TRUE(now == runs || now == runs + 1) << now;
      if (now == runs + 1) {
        EXPECT_EQ(Sqlite(History(), cells_of_last), whole);
      }
      runs = now;
    }
    EXPECT_GT(killed, 0) << call << " was never called";
  }
  EXPECT_EQ(Sqlite(History(), cells_of_last), whole);
}

// A write or sync of the transaction that fails (a full disk, an I/O
// error, injected by strace) ends the run with its error at 520 and leaves
// the history as it was.
TEST_F(HistoryTest, AFailedWriteLeavesTheHistoryAsItWas) {
  if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << "no " << kStrace;
  File("a", 10);
  Dir("B");
  File("B/b", 20);
  ASSERT_EQ(Run({"F:", "/s", "/h:h.db"}).status, 0);
  const struct {
    const char* inject;
    const char* failure;
  } cases[] = {
      {"pwrite64:error=ENOSPC:when=1", "Error 61 at pgm-ctr: 520"},
      {"pwrite64:error=ENOSPC:when=3", "Error 61 at pgm-ctr: 520"},
      {"pwrite64:error=EIO:when=2", "Error 57 at pgm-ctr: 520"},
      {"fdatasync:error=EIO:when=1", "Error 57 at pgm-ctr: 520"},
      {"fdatasync:error=EIO:when=3", "Error 57 at pgm-ctr: 520"},
  };
  Environment env = Env();
  env["ASAN_OPTIONS"] = "detect_leaks=0";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inject);
    const std::string call =
        std::string(c.inject).substr(0, std::string(c.inject).find(':'));
    const RunResult run = RunPlenzorUnder(
        {kStrace, "-o", "/dev/null", "-f", "-e", "trace=" + call, "-e",
         std::string("inject=") + c.inject},
        {"F:", "/s", "/h:h.db", "/e:u.csv"}, env, tree_.Path("work"));
    if (run.err.starts_with("strace:")) GTEST_SKIP() << run.err;
    EXPECT_EQ(run.status, 6) << run.err;
    EXPECT_TRUE(run.err.starts_with(std::string(c.failure) + "\n")) << run.err;
    EXPECT_EQ(Sqlite(History(), "PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(RunsInHistory(), 1);
  }
  ASSERT_EQ(Run({"F:", "/s", "/h:h.db"}).status, 0);
  EXPECT_EQ(RunsInHistory(), 2);
}

// A file that is no history of ours is refused before the scan (no report
// made) and left byte for byte as it was; so is anything but a regular
// file of one name, for the history and its journal alike.
TEST_F(HistoryTest, AFileThatIsNotOursIsRefusedBeforeTheScanAndKept) {
  File("a", 10);
  const std::string foreign = tree_.Path("work/FOREIGN.DB");
  ASSERT_NE(Sqlite(foreign, "CREATE TABLE t (x); INSERT INTO t VALUES (1)"),
            "<failed>");
  const std::string newer = tree_.Path("work/NEWER.DB");
  ASSERT_NE(Sqlite(newer,
                   "PRAGMA application_id = 1347178074; PRAGMA user_version "
                   "= 2; CREATE TABLE run (id)"),
            "<failed>");
  const std::string other_tables = tree_.Path("work/OTHER.DB");
  ASSERT_NE(Sqlite(other_tables,
                   "PRAGMA application_id = 1347178074; PRAGMA user_version "
                   "= 1; CREATE TABLE run (id)"),
            "<failed>");
  // Another program's database with a hot journal beside it (its writer
  // killed in its commit, after the database changed): rolling that back
  // would change a file that is not ours.
  const std::string hot = tree_.Path("work/HOT.DB");
  bool have_hot = false;
  if (::access(kStrace, X_OK) == 0) {
    ASSERT_NE(Sqlite(hot, "CREATE TABLE t (x); INSERT INTO t VALUES (1)"),
              "<failed>");
    const std::string was = ReadFile(hot);
    for (int n = 1; n < 10 && !have_hot; ++n) {
      fs::remove(hot + "-journal");
      tree_.MakeFile("work/HOT.DB", was);
      const std::string command =
          std::string(kStrace) +
          " -f -o /dev/null -e trace=fdatasync,fsync -e "
          "inject=fdatasync,fsync:signal=SIGKILL:when=" +
          std::to_string(n) + " " + kSqlite + " " + hot +
          " 'INSERT INTO t VALUES (2)' 2>/dev/null";
      (void)!std::system(command.c_str());
      have_hot = FileExists(hot + "-journal") && ReadFile(hot) != was;
    }
    ASSERT_TRUE(have_hot);
  }
  tree_.MakeFile("work/TEXT.DB", "not a database at all, 100 bytes or not");
  tree_.MakeFile("work/target", "kept");
  tree_.MakeSymlink(tree_.Path("work/target"), "work/LINK.DB");
  ASSERT_EQ(mkfifo(tree_.Path("work/FIFO.DB").c_str(), 0644), 0);
  ASSERT_EQ(link(tree_.Path("work/target").c_str(),
                 tree_.Path("work/LINKED.DB").c_str()),
            0);
  tree_.MakeDir("work/DIR.DB");
  tree_.MakeFile("work/READONLY.DB");
  ASSERT_EQ(chmod(tree_.Path("work/READONLY.DB").c_str(), 0444), 0);
  ASSERT_EQ(Run({"F:", "/s", "/h:ours.db"}).status, 0);
  tree_.MakeSymlink(tree_.Path("work/target"), "work/OURS.DB-journal");
  const std::string work = tree_.Path("work");

  const struct {
    const char* name;
    std::string detail;
  } cases[] = {
      {"foreign.db",
       "opening " + foreign + ": not a history file of this program"},
      {"newer.db",
       "opening " + newer +
           ": a history of a newer kind (schema 2; this program knows 1)"},
      {"other.db",
       "opening " + other_tables + ": not a history file of this program"},
      {"text.db",
       "opening " + work + "/TEXT.DB: not a history file of this program"},
      {"link.db", "checking " + work + "/LINK.DB: a symbolic link"},
      {"fifo.db", "checking " + work + "/FIFO.DB: not a regular file"},
      {"linked.db", "checking " + work +
                        "/LINKED.DB: a file with another name (a hard "
                        "link)"},
      {"dir.db", "checking " + work + "/DIR.DB: a directory"},
      {"readonly.db", "checking " + work + "/READONLY.DB: a read-only file"},
      {"ours.db", "checking " + work + "/OURS.DB-journal: a symbolic link"},
  };
  std::vector<std::pair<std::string, std::string>> refused;
  for (const auto& c : cases) refused.push_back({c.name, c.detail});
  if (have_hot) {
    refused.push_back(
        {"hot.db", "opening " + hot + ": not a history file of this program"});
  }
  std::map<std::string, std::string> bytes;
  for (const auto& entry : fs::directory_iterator(work)) {
    if (entry.is_regular_file()) bytes[entry.path()] = ReadFile(entry.path());
  }
  for (const auto& [name, detail] : refused) {
    SCOPED_TRACE(name);
    fs::remove(tree_.Path("work/PLENZOR.DAT"));
    const RunResult run = Run({"F:", "/s", "/h:" + name});
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.err, "Error 75 at pgm-ctr: 510\n" + detail + "\n");
    EXPECT_FALSE(FileExists(tree_.Path("work/PLENZOR.DAT")));
  }
  for (const auto& [path, was] : bytes) {
    if (path.ends_with("PLENZOR.DAT")) continue;
    EXPECT_EQ(ReadFile(path), was) << path;
  }
  EXPECT_TRUE(fs::is_fifo(tree_.Path("work/FIFO.DB")));
}

// The history may not be the report or the export, nor may its journal
// names: compared by the entry the names reach.
TEST_F(HistoryTest, AHistoryNameThatReachesTheReportOrTheExportIsError64) {
  File("a", 10);
  const char* const cases[][3] = {
      {"/o:x.db", "/h:x.db", ""},         {"/o:c:x.db", "/h:X.DB", ""},
      {"/o:x.db-journal", "/h:x.db", ""}, {"/e:u.csv", "/h:u.csv", ""},
      {"/e:u.csv", "/h:u.csv.part", ""},  {"/e:h.db-wal", "/h:h.db", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c[0]) + " " + c[1]);
    const RunResult run = Run({"F:", "/s", c[0], c[1]});
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.err, "Error 64 at pgm-ctr: 500\n");
  }
  EXPECT_FALSE(FileExists(tree_.Path("work/X.DB")));
  EXPECT_FALSE(FileExists(tree_.Path("work/H.DB")));
}

// The figures per directory (/D:) go to a table of their own, added to a
// history made without it, which still opens and keeps its runs; a run
// without /D: opens it too. Growth per directory and owner is a query.
TEST_F(HistoryTest, DirectoriesGoToATableAddedToAnOlderHistory) {
  Dir("A/x/y");
  File("A/x/y/f", 3000, 1001);
  File("A/x/g", 20, 1002);
  Dir("B");
  File("B/h", 5, 0);
  const std::string tables =
      "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name";
  ASSERT_EQ(Run({"F:", "/s", "/h:h.db"}).status, 0);
  EXPECT_EQ(Sqlite(History(), tables), "block\nowner\nrun\nusage\n");

  const RunResult deep = Run({"F:", "/s", "/d:2", "/h:h.db", "/e:u.csv"});
  ASSERT_EQ(deep.status, 0) << deep.err;
  EXPECT_EQ(Sqlite(History(), tables), "block\ndirectory\nowner\nrun\nusage\n");
  EXPECT_EQ(Sqlite(History(), "SELECT count(*) FROM block WHERE run_id = 1"),
            "3\n");
  // The rows are the CSV's directory rows, in its order.
  std::string from_csv;
  for (const std::string& line :
       testing::Lines(ReadFile(tree_.Path("work/U.CSV")))) {
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
    if (cells.size() < 14 || cells[12].empty() || cells[12] == "depth") {
      continue;
    }
    // block, owner, id, figures, status and 4 changes, depth, directory
    from_csv += cells[13] + "|" + cells[12] + "|" + cells[0] + "|" + cells[1] +
                "|" + cells[2] + "|" + cells[3] + "|" + cells[4] + "|" +
                cells[5] + "|" + cells[6] + "\n";
  }
  const std::string rows =
      Sqlite(History(),
             "SELECT path, depth, block, owner, coalesce(owner_id, ''), files, "
             "bytes, disk_space, allocated FROM directory WHERE run_id = 2 "
             "ORDER BY place, owner_place = 0, owner_place");
  EXPECT_EQ(rows, from_csv);
  EXPECT_NE(rows.find("A\\x|2|A|ALICE|1001|1|3000|"), std::string::npos)
      << rows;

  ASSERT_EQ(Run({"F:", "/s", "/h:h.db"}).status, 0);
  File("A/x/y/more", 100, 1001);
  ASSERT_EQ(Run({"F:", "/s", "/d:2", "/h:h.db"}).status, 0);
  EXPECT_EQ(Sqlite(History(), "SELECT count(*) FROM run"), "4\n");
  // README's query: growth per directory and owner between runs 2 and 4.
  const std::string unit = std::to_string(AllocationUnitOf(tree_.Path("vol")));
  EXPECT_EQ(
      Sqlite(History(),
             "SELECT coalesce(b.path, a.path) AS path, "
             "coalesce(b.owner, a.owner) AS owner, "
             "coalesce(b.disk_space, 0) - coalesce(a.disk_space, 0) AS growth "
             "FROM (SELECT * FROM directory WHERE run_id = 2) AS a "
             "FULL JOIN (SELECT * FROM directory WHERE run_id = 4) AS b "
             "ON b.path = a.path AND b.owner = a.owner "
             "AND b.owner_id IS a.owner_id "
             "ORDER BY growth DESC, path, owner LIMIT 4"),
      "A|*|" + unit + "\nA|ALICE|" + unit + "\nA\\x|*|" + unit +
          "\nA\\x|ALICE|" + unit + "\n");
  EXPECT_EQ(
      Sqlite(History(), "SELECT count(*) FROM directory WHERE run_id = 4"),
      "8\n");
}

// Two runs with /D: and /H: between which a file was added, one re-owned,
// a block with its directories removed and one made, and a file added
// below the depth: every directory row of CSV and JSON says exactly what
// changed since, per owner and in total, the new and gone among them.
// After a run without /D: there is nothing to compare: the cells are
// empty.
TEST_F(HistoryTest, GrowthPerDirectoryAndOwnerInCsvAndJson) {
  Dir("A/x/deep");
  Dir("A/y");
  Dir("C/v");
  File("A/x/f", 3000, 1001);
  File("A/x/deep/g", 50, 1002);
  File("A/y/h", 20, 1002);
  File("C/w", 10, 1002);
  File("C/v/u", 7, 0);
  ASSERT_EQ(Run({"F:", "/s", "/d:2", "/h:h.db"}).status, 0);
  const Usage before = CountDirectories(2);

  File("A/x/more", 100, 1001);
  File("A/x/deep/g2", 9000, 1002);
  ASSERT_EQ(chown(tree_.Path("vol/A/y/h").c_str(), 1001, 0), 0);
  fs::remove_all(tree_.Path("vol/C"));
  Dir("D/e");
  File("D/e/n", 1, 0);
  for (const char* name : {"u.csv", "u.json"}) {
    fs::copy_file(History(), tree_.Path("work/H2.DB"),
                  fs::copy_options::overwrite_existing);
    const RunResult run =
        Run({"F:", "/s", "/d:2", "/h:h2.db", std::string("/e:") + name});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  const Usage now = CountDirectories(2);
  ASSERT_TRUE(now.contains({"A\\y", "ALICE"}));
  ASSERT_TRUE(before.contains({"C\\v", "ROOT"}));
  ExpectChanges(CsvDirectoryRows(ReadFile(tree_.Path("work/U.CSV"))), before,
                now);
  ExpectChanges(JsonDirectoryRows(ReadFile(tree_.Path("work/U.JSON"))), before,
                now);

  fs::rename(tree_.Path("work/H2.DB"), History());
  ASSERT_EQ(Run({"F:", "/s", "/h:h.db"}).status, 0);
  ASSERT_EQ(Run({"F:", "/s", "/d:2", "/h:h.db", "/e:u.csv"}).status, 0);
  const auto rows = CsvDirectoryRows(ReadFile(tree_.Path("work/U.CSV")));
  EXPECT_EQ(rows.size(), now.size());
  for (const auto& [key, row] : rows) {
    EXPECT_EQ(row.status, "") << key.first << " / " << key.second;
  }
}

}  // namespace
}  // namespace plenzor::e2e
