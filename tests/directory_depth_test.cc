// The figures per directory to a depth (/D:) in the CSV and JSON exports,
// read back and held against the test's own count: an lstat walk of the
// tree, in the order the walk meets names, each file with several names
// charged at its first.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "e2e_fixture.h"

namespace plenzor::e2e {
namespace {

// files, bytes, disk space, allocated
using Figures = std::array<int64_t, 4>;
// By directory path (as exported) and owner ("*": the directory's total).
using DirectoryRows = std::map<std::pair<std::string, std::string>, Figures>;

void Add(Figures& to, const Figures& more) {
  for (size_t i = 0; i < to.size(); ++i) to[i] += more[i];
}

// RFC 4180 rows: quoted fields may hold commas, quotes and line breaks.
std::vector<std::vector<std::string>> CsvTable(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(std::move(field));
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      rows.back().push_back(std::move(field));
      field.clear();
      rows.emplace_back();
      ++i;
    } else {
      field += c;
    }
  }
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

class DirectoryDepthTest : public VolumeRunTest {
 protected:
  void SetUp() override {
    VolumeRunTest::SetUp();
    // As root every directory can be entered: the runs are made as another
    // user, for whom the work directory is writable.
    if (RunningAsRoot()) {
      ASSERT_EQ(::chmod(tree_.Path("work").c_str(), 0777), 0);
      limits_.run_as = 61996;  // an ID no process runs under
      owners_ = {{CurrentUid(), "SUPERVISOR"}, {4001, "JOE"}, {4002, "ANN"}};
    } else {
      owners_ = {{CurrentUid(), "SUPERVISOR"}};
    }
    SetOwners(owners_);
  }

  RunResult RunAs(const std::vector<std::string>& args) const {
    return RunPlenzor(args, Env(), tree_.Path("work"), limits_);
  }

  std::optional<uid_t> Uid(uid_t uid) const {
    if (!RunningAsRoot()) return std::nullopt;
    return uid;
  }

  // A file with data, so the file system allocates it blocks.
  void DataFile(const std::string& path, size_t size, uid_t uid) {
    tree_.MakeFile("vol/" + path, std::string(size, 'x'));
    if (RunningAsRoot()) {
      ASSERT_EQ(::lchown(tree_.Path("vol/" + path).c_str(), uid, -1), 0);
    }
  }

  // Six levels deep in places, owners spread over them (one no user has),
  // hard links within and across blocks, a symbolic link, a FIFO, names
  // that are not UTF-8 or that a line or a cell could be broken by, and a
  // directory the run cannot enter.
  void BuildTree() {
    File("root.txt", 10);
    Dir("lib/x/y/z/w/v");
    DataFile("lib/a", 5000, 4001);
    DataFile("lib/x/b", 100, CurrentUid());
    File("lib/x/y/c", 70000, Uid(4002));
    DataFile("lib/x/y/z/d", 9000, 4001);
    File("lib/x/y/z/w/v/deep", 123456, Uid(4999));
    DataFile("lib/x/y/z/w/e", 1, 4002);
    ASSERT_EQ(::link(tree_.Path("vol/lib/x/y/z/d").c_str(),
                     tree_.Path("vol/lib/x/second").c_str()),
              0);
    Dir("usr/caf\xe9/a\x1b[31mb");
    Dir("usr/caf\xe8");
    Dir("usr/x,\"y\"/p%q");
    DataFile("usr/caf\xe9/f", 300, 4002);
    DataFile("usr/caf\xe9/a\x1b[31mb/g", 20, 4001);
    DataFile("usr/caf\xe8/h", 40, CurrentUid());
    File("usr/x,\"y\"/p%q/i", 5, Uid(4001));
    tree_.MakeSymlink("../lib", "vol/usr/x,\"y\"/link");
    ASSERT_EQ(::mkfifo(tree_.Path("vol/usr/fifo").c_str(), 0644), 0);
    ASSERT_EQ(::link(tree_.Path("vol/lib/x/y/z/d").c_str(),
                     tree_.Path("vol/usr/caf\xe8/again").c_str()),
              0);
    Dir("usr/x,\"y\"/SECRET/below");
    File("usr/x,\"y\"/SECRET/hidden", 1000);
    Dir("empty");
  }

  // What the exports spell each host name that is not as it is.
  static std::string Spelled(const std::string& host) {
    static const std::map<std::string, std::string> names = {
        {"caf\xe9", "caf%E9"},       {"caf\xe8", "caf%E8"},
        {"a\x1b[31mb", "a%1B[31mb"}, {"p%q", "p%25q"},
        {"x,\"y\"", "x,%22y%22"},
    };
    const auto found = names.find(host);
    return found == names.end() ? host : found->second;
  }

  // The test's own count to `depth`: files (regular and symbolic links)
  // before sub-directories, names in byte order, each file at its first
  // name, charged to every directory above it down to the depth. A
  // directory the run user cannot enter is left out and kept in skipped.
  DirectoryRows Expected(int depth, std::set<std::string>& skipped) const {
    DirectoryRows rows;
    std::set<std::pair<dev_t, ino_t>> seen;
    const int64_t unit =
        static_cast<int64_t>(AllocationUnitOf(tree_.Path("vol")));
    struct Walk {
      const DirectoryDepthTest& test;
      int depth;
      int64_t unit;
      DirectoryRows& rows;
      std::set<std::string>& skipped;
      std::set<std::pair<dev_t, ino_t>>& seen;
      std::vector<std::string> kept;  // the paths of the kept ancestors

      void Directory(const std::string& host, const std::string& path,
                     int level) {
        std::vector<std::string> names;
        DIR* dir = ::opendir(host.c_str());
        ASSERT_NE(dir, nullptr) << host;
        while (const dirent* entry = ::readdir(dir)) {
          const std::string name = entry->d_name;
          if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        std::vector<std::string> sub_directories;
        for (const std::string& name : names) {
          struct stat st;
          ASSERT_EQ(::lstat((host + "/" + name).c_str(), &st), 0);
          if (S_ISDIR(st.st_mode)) {
            sub_directories.push_back(name);
            continue;
          }
          if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
          if (!seen.insert({st.st_dev, st.st_ino}).second) continue;
          const int64_t size = st.st_size;
          const Figures file = {1, size, (size + unit - 1) / unit * unit,
                                static_cast<int64_t>(st.st_blocks) * 512};
          const auto owner = test.owners_.find(st.st_uid);
          const std::string owner_name = owner == test.owners_.end()
                                             ? "Owner no longer exists"
                                             : owner->second;
          for (const std::string& at : kept) {
            Add(rows[{at, "*"}], file);
            Add(rows[{at, owner_name}], file);
          }
        }
        for (const std::string& name : sub_directories) {
          const std::string below =
              path.empty() ? Spelled(name) : path + "\\" + Spelled(name);
          const bool keep = level + 1 <= depth;
          if (keep) rows[{below, "*"}];  // an empty directory has a total
          struct stat st;
          ASSERT_EQ(::lstat((host + "/" + name).c_str(), &st), 0);
          if ((st.st_mode & 0777) == 0) {  // closed to the run's user
            if (keep) skipped.insert(below);
            continue;
          }
          if (keep) kept.push_back(below);
          Directory(host + "/" + name, below, level + 1);
          if (keep) kept.pop_back();
        }
      }
    } walk{*this, depth, unit, rows, skipped, seen, {}};
    walk.Directory(tree_.Path("vol"), "", 0);
    return rows;
  }

  // The CSV's directory rows, and which of them say they were skipped.
  static DirectoryRows CsvDirectories(const std::string& csv, int depth,
                                      std::set<std::string>& skipped) {
    DirectoryRows rows;
    const auto table = CsvTable(csv);
    EXPECT_EQ(table.at(0),
              (std::vector<std::string>{"block", "owner", "owner_id", "files",
                                        "bytes", "disk_space", "allocated",
                                        "depth", "directory", "skipped"}));
    for (size_t i = 1; i < table.size(); ++i) {
      const std::vector<std::string>& row = table[i];
      EXPECT_EQ(row.size(), 10u) << i;
      if (row.size() != 10 || row[7].empty()) continue;
      EXPECT_LE(std::stoi(row[7]), depth) << row[8];
      // The block is the directory's first name.
      EXPECT_EQ(row[0], row[8].substr(0, row[8].find('\\'))) << row[8];
      EXPECT_EQ(std::count(row[8].begin(), row[8].end(), '\\') + 1,
                std::stoi(row[7]))
          << row[8];
      Figures& figures = rows[{row[8], row[1]}];
      EXPECT_EQ(figures, Figures{}) << "twice: " << row[8] << " " << row[1];
      figures = {std::stoll(row[3]), std::stoll(row[4]), std::stoll(row[5]),
                 std::stoll(row[6])};
      if (!row[9].empty()) {
        EXPECT_EQ(row[9], "Error 75") << row[8];
        skipped.insert(row[8]);
      }
    }
    return rows;
  }

  // The JSON tree flattened to the same rows: each child's path is its
  // parent's and its name, and its figures are within its parent's.
  static void JsonDirectories(const nlohmann::json& list,
                              const std::string& parent, DirectoryRows& rows,
                              std::set<std::string>& skipped) {
    for (const auto& node : list) {
      const std::string name = node["name"];
      const std::string path = parent.empty() ? name : parent + "\\" + name;
      const Figures total = {node["files"], node["bytes"], node["disk_space"],
                             node["allocated"]};
      rows[{path, "*"}] = total;
      for (const auto& owner : node["owners"]) {
        rows[{path, owner["name"]}] = {owner["files"], owner["bytes"],
                                       owner["disk_space"], owner["allocated"]};
      }
      if (!node["skipped"].is_null()) skipped.insert(path);
      JsonDirectories(node["children"], path, rows, skipped);
    }
  }

  RunLimits limits_;
  std::map<uid_t, std::string> owners_;
};

TEST_F(DirectoryDepthTest, EveryDirectoryToTheDepthHoldsWhatAnLstatWalkCounts) {
  BuildTree();
  ASSERT_EQ(::chmod(tree_.Path("vol/usr/x,\"y\"/SECRET").c_str(), 0), 0);
  for (const int depth : {1, 2, 3, 6}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    const std::string d = "/d:" + std::to_string(depth);
    const RunResult csv_run = RunAs({"F:", "/s", d, "/e:usage.csv"});
    ASSERT_EQ(csv_run.status, 1) << csv_run.err;
    const RunResult json_run = RunAs({"F:", "/s", d, "/e:usage.json"});
    ASSERT_EQ(json_run.status, 1) << json_run.err;

    std::set<std::string> expected_skipped;
    const DirectoryRows expected = Expected(depth, expected_skipped);
    std::set<std::string> csv_skipped;
    const DirectoryRows csv = CsvDirectories(
        ReadFile(tree_.Path("work/USAGE.CSV")), depth, csv_skipped);
    EXPECT_EQ(csv, expected);
    EXPECT_EQ(csv_skipped, expected_skipped);

    const auto json =
        nlohmann::json::parse(ReadFile(tree_.Path("work/USAGE.JSON")));
    EXPECT_EQ(json["depth"], depth);
    DirectoryRows from_json;
    std::set<std::string> json_skipped;
    JsonDirectories(json["directories"], "", from_json, json_skipped);
    EXPECT_EQ(from_json, expected);
    EXPECT_EQ(json_skipped, expected_skipped);
  }
  // The skipped directory is at depth 3: at 2 it is within its parent.
  std::set<std::string> skipped;
  Expected(3, skipped);
  EXPECT_EQ(skipped, std::set<std::string>{"usr\\x,%22y%22\\SECRET"});
  ASSERT_EQ(::chmod(tree_.Path("vol/usr/x,\"y\"/SECRET").c_str(), 0755), 0);
}

// Depth 1 is the blocks: each directory of depth 1 holds its block's
// figures as the block rows of the same export and the report's lines show
// them, owners in the same order; and nothing the report or the console
// shows changes with /D:.
TEST_F(DirectoryDepthTest, DepthOneIsTheBlocksAndTheReportIsAsWithout) {
  BuildTree();
  const RunResult plain = RunAs({"F:", "/e:usage.csv"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string plain_report = Report();
  const std::string plain_csv = ReadFile(tree_.Path("work/USAGE.CSV"));
  const RunResult deep = RunAs({"F:", "/d:4", "/e:usage.csv"});
  ASSERT_EQ(deep.status, 0) << deep.err;
  EXPECT_EQ(MaskTimes(deep.out), MaskTimes(plain.out));
  EXPECT_EQ(MaskTimes(Report()), MaskTimes(plain_report));

  const auto plain_rows = CsvTable(plain_csv);
  const auto table = CsvTable(ReadFile(tree_.Path("work/USAGE.CSV")));
  // The rows of the blocks are as without /D:, with three empty cells.
  size_t row = 1;
  for (; row < plain_rows.size(); ++row) {
    std::vector<std::string> expected = plain_rows[row];
    expected.insert(expected.end(), {"", "", ""});
    EXPECT_EQ(table.at(row), expected);
  }
  // Then each block's rows again at depth 1, in block order and owners in
  // the order of the block's rows.
  std::map<std::string, std::vector<std::vector<std::string>>> by_block;
  for (size_t i = 1; i < plain_rows.size(); ++i) {
    const auto& r = plain_rows[i];
    if (r[0] != "*" && r[0] != "Root Directory") by_block[r[0]].push_back(r);
  }
  std::map<std::string, std::vector<std::vector<std::string>>> at_depth_one;
  for (; row < table.size(); ++row) {
    const auto& r = table[row];
    if (r[7] != "1") continue;
    EXPECT_EQ(r[8], r[0]);
    at_depth_one[r[0]].push_back(
        std::vector<std::string>(r.begin(), r.begin() + 7));
  }
  for (auto& [block, rows] : by_block) {
    // A block's rows are its owners, then (later in the file) its total.
    std::vector<std::vector<std::string>> owners_first;
    for (const auto& r : rows) {
      if (r[1] != "*") owners_first.push_back(r);
    }
    for (const auto& r : rows) {
      if (r[1] == "*") owners_first.push_back(r);
    }
    EXPECT_EQ(at_depth_one[block], owners_first) << block;
  }
  EXPECT_EQ(at_depth_one.size(), by_block.size());
  EXPECT_EQ(by_block.count("empty"), 1u);
}

TEST_F(DirectoryDepthTest, ADepthOutOfRangeFailsBeforeAnythingIsCounted) {
  File("top", 1);
  for (const std::string arg : {"/d:0", "/d:17", "/d:x", "/d:", "/d:2x",
                                "/d:-1", "/d:99999999999999999999"}) {
    const RunResult run = RunAs({"F:", arg, "/e:usage.csv"});
    EXPECT_EQ(run.status, 6) << arg;
    EXPECT_EQ(run.err.rfind("Error 5 at pgm-ctr: 530\n", 0), 0u)
        << arg << run.err;
    EXPECT_NE(run.err.find("from 1 to 16"), std::string::npos) << run.err;
    EXPECT_EQ(testing::Lines(run.out).size(), 2u) << arg << run.out;
    EXPECT_FALSE(FileExists(tree_.Path("work/PLENZOR.DAT"))) << arg;
  }
  // 16 is in range. Whether a run that deep fits in memory depends on how
  // many entries the file system of the test's tree holds (the host's, as
  // full as other work left it): it runs, or it is refused for its memory,
  // never for its depth.
  const RunResult deepest = RunAs({"F:", "/d:16", "/e:usage.json"});
  if (deepest.status != 0) {
    EXPECT_EQ(deepest.err.rfind("Error 7 at pgm-ctr: 540\n/D:16 could keep "
                                "up to ",
                                0),
              0u)
        << deepest.err;
  }
}

}  // namespace
}  // namespace plenzor::e2e
