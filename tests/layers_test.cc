// The layers, as the build links them: run -> scan -> netware, report ->
// platform -> common; and beside them the host platform, each folder using
// only those after it: platform/dos_host -> platform/volumes (the drive
// map) and platform/listings -> platform/linux -> platform -> common;
// platform/server uses the volumes and the listings but never the DOS
// side; the MPI build's platform/mpi -> platform/listings, and
// platform/history (the database of runs) -> platform/dos_host. A production
// file may include headers of its own layer and of the layers below it,
// never above; system headers of the POSIX kind (<unistd.h>, <sys/stat.h>,
// ...) only in the host platform's folders. Tests (*_test.cc) and
// src/testing are left out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::map<std::string, std::set<std::string>> kMayInclude = {
    {"common", {"common"}},
    {"platform", {"platform", "common"}},
    {"platform/linux", {"platform/linux", "platform", "common"}},
    {"platform/listings",
     {"platform/listings", "platform/linux", "platform", "common"}},
    {"platform/volumes",
     {"platform/volumes", "platform/linux", "platform", "common"}},
    {"platform/dos_host",
     {"platform/dos_host", "platform/volumes", "platform/listings",
      "platform/linux", "platform", "common"}},
    {"platform/server",
     {"platform/server", "platform/volumes", "platform/listings",
      "platform/linux", "platform", "common"}},
    {"platform/mpi",
     {"platform/mpi", "platform/listings", "platform/linux", "platform",
      "common"}},
    {"platform/history",
     {"platform/history", "platform/dos_host", "platform/volumes",
      "platform/listings", "platform/linux", "platform", "common"}},
    {"netware", {"netware", "platform", "common"}},
    {"report", {"report", "platform", "common"}},
    {"scan", {"scan", "netware", "report", "platform", "common"}},
    {"run", {"run", "scan", "netware", "report", "platform", "common"}},
};

// The program's entry puts the host platform under the run: it and the
// object that joins the DOS side and the server (host_platform.h) are the
// files above platform/ that may name the host and the server.
const std::map<std::string, std::set<std::string>> kAlsoMayInclude = {
    {"run/main.cc",
     {"platform/linux", "platform/listings", "platform/volumes",
      "platform/dos_host", "platform/server", "platform/history",
      "platform/mpi"}},
    {"run/host_platform.h",
     {"platform/listings", "platform/volumes", "platform/dos_host",
      "platform/server", "platform/history"}},
};

// Headers that name the host, and the only production files that may
// include them: the rest of the run sees the host only through Dos and
// NetWareShell.
const std::map<std::string, std::set<std::string>> kOnlyIncludedBy = {
    {"run/host_platform.h", {"run/main.cc"}},
};

const std::set<std::string> kMayUseSystemHeaders = {
    "platform/linux",    "platform/listings", "platform/volumes",
    "platform/dos_host", "platform/server",   "platform/mpi",
    "platform/history"};

// "platform/linux/x.h" -> "platform/linux"; "report/x.h" -> "report".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// Every rule the text of one file breaks; file is relative to src/.
std::vector<std::string> Violations(const std::string& file,
                                    const std::string& text) {
  std::vector<std::string> found;
  const std::string folder = FolderOf(file);
  const auto rules = kMayInclude.find(folder);
  if (rules == kMayInclude.end()) {
    found.push_back(file + ": in no layer");
    return found;
  }
  std::set<std::string> allowed = rules->second;
  if (const auto extra = kAlsoMayInclude.find(file);
      extra != kAlsoMayInclude.end()) {
    allowed.insert(extra->second.begin(), extra->second.end());
  }
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    const size_t hash = line.find_first_not_of(" \t");
    if (hash == std::string::npos || line.compare(hash, 8, "#include") != 0) {
      continue;
    }
    const size_t open = line.find_first_of("\"<", hash + 8);
    if (open == std::string::npos) continue;
    const char close = line[open] == '"' ? '"' : '>';
    const size_t end = line.find(close, open + 1);
    if (end == std::string::npos) continue;
    const std::string header = line.substr(open + 1, end - open - 1);
    const std::string where = file + ":" + std::to_string(number) + ": ";
    if (close == '"') {
      if (allowed.count(FolderOf(header)) == 0) {
        found.push_back(where + folder + "/ may not include " + header);
      } else if (const auto only = kOnlyIncludedBy.find(header);
                 only != kOnlyIncludedBy.end() &&
                 only->second.count(file) == 0) {
        found.push_back(where + "only " + *only->second.begin() +
                        " may include " + header);
      }
    } else if (header.ends_with(".h") &&
               kMayUseSystemHeaders.count(folder) == 0) {
      found.push_back(where + "system header <" + header +
                      "> outside the host platform's folders");
    }
  }
  return found;
}

bool IsProductionFile(const fs::path& relative) {
  const std::string name = relative.filename().string();
  if (!name.ends_with(".h") && !name.ends_with(".cc")) return false;
  if (name.ends_with("_test.cc")) return false;
  return *relative.begin() != "testing";
}

TEST(LayersTest, NoProductionFileReachesALayerItMayNotUse) {
  const fs::path src = PLENZOR_SOURCE_DIR;
  size_t checked = 0;
  std::vector<std::string> all;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), src);
    if (!IsProductionFile(relative)) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    for (std::string& v : Violations(relative.generic_string(), text.str())) {
      all.push_back(std::move(v));
    }
    ++checked;
  }
  EXPECT_GT(checked, 0u) << "no production file found under " << src;
  std::string report;
  for (const std::string& v : all) report += v + "\n";
  EXPECT_TRUE(all.empty()) << report;
}

TEST(LayersTest, TheRulesCatchWhatTheyForbid) {
  struct Case {
    const char* file;
    const char* text;
    bool allowed;
  };
  const Case cases[] = {
      {"report/x.cc", "#include \"run/run_driver.h\"\n", false},
      {"report/x.cc", "#include \"common/run_settings.h\"\n", true},
      {"scan/x.cc", "  #include \"report/owner_table.h\"\n", true},
      {"netware/x.cc", "#include \"report/owner_table.h\"\n", false},
      {"scan/x.h", "#include \"platform/dos_host/host_dos.h\"\n", false},
      {"run/run_driver.cc", "#include \"platform/server/bindery.h\"\n", false},
      {"run/main.cc", "#include \"platform/server/emulated_server.h\"\n", true},
      {"run/main.cc", "#include \"platform/dos_host/host_dos.h\"\n", true},
      {"run/main.cc", "#include \"run/host_platform.h\"\n", true},
      {"run/run_driver.cc", "#include \"run/host_platform.h\"\n", false},
      {"run/host_platform.h",
       "#include \"platform/server/emulated_server.h\"\n", true},
      {"run/host_platform.h", "#include <unistd.h>\n", false},
      {"platform/x.cc", "#include \"platform/linux/unique_fd.h\"\n", false},
      {"platform/linux/x.cc", "#include \"platform/listings/read_ahead.h\"\n",
       false},
      {"platform/linux/x.cc", "#include \"platform/dos_host/host_dos.h\"\n",
       false},
      {"platform/linux/x.cc", "#include \"platform/server/bindery.h\"\n",
       false},
      {"platform/listings/x.cc", "#include \"platform/linux/unique_fd.h\"\n",
       true},
      {"platform/listings/x.cc",
       "#include \"platform/dos_host/host_drives.h\"\n", false},
      {"platform/dos_host/x.cc",
       "#include \"platform/listings/read_ahead.h\"\n", true},
      {"platform/dos_host/x.cc", "#include \"platform/server/bindery.h\"\n",
       false},
      {"platform/server/x.cc", "#include \"platform/dos_host/drive_map.h\"\n",
       false},
      {"platform/server/x.cc", "#include \"platform/dos_host/host_dos.h\"\n",
       false},
      {"platform/server/x.cc", "#include \"platform/volumes/drive_map.h\"\n",
       true},
      {"platform/dos_host/x.cc", "#include \"platform/volumes/drive_map.h\"\n",
       true},
      {"platform/volumes/x.cc", "#include \"platform/dos_host/host_dos.h\"\n",
       false},
      {"platform/volumes/x.cc", "#include \"platform/server/bindery.h\"\n",
       false},
      {"platform/volumes/x.cc",
       "#include \"platform/linux/directory_chain.h\"\n", true},
      {"platform/volumes/x.cc", "#include <sys/stat.h>\n", true},
      {"common/x.cc", "#include \"platform/dos.h\"\n", false},
      {"report/x.cc", "#include <unistd.h>\n", false},
      {"report/x.cc", "#include <string>\n", true},
      {"platform/linux/x.cc", "#include <sys/stat.h>\n", true},
      {"platform/listings/x.cc", "#include <pthread.h>\n", true},
      {"platform/mpi/x.cc", "#include \"platform/listings/read_ahead.h\"\n",
       true},
      {"platform/listings/x.cc", "#include \"platform/mpi/mpi_job.h\"\n",
       false},
      {"platform/mpi/x.cc", "#include \"platform/dos_host/host_dos.h\"\n",
       false},
      {"platform/host/x.cc", "#include <string>\n", false},
      {"platform/history/x.cc", "#include <sqlite3.h>\n", true},
      {"platform/history/x.cc", "#include \"platform/dos_host/host_dos.h\"\n",
       true},
      {"platform/history/x.cc", "#include \"platform/server/bindery.h\"\n",
       false},
      {"report/x.cc", "#include <sqlite3.h>\n", false},
      {"run/run_driver.cc", "#include \"platform/history/sqlite_history.h\"\n",
       false},
      {"tools/x.cc", "#include <string>\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Violations(c.file, c.text).empty(), c.allowed)
        << c.file << ": " << c.text;
  }
}

}  // namespace
