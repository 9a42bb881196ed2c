// The figures on the file systems volumes live on, each a loop-mounted image
// made here: the disk space rounds to the file system's own unit (the
// cluster of ext4 with bigalloc), and the export's allocated bytes are what
// the file system allocated, each file with several names once. Both are
// checked against a count of the test's own: the unit from the file
// system's tool, the blocks from lstat. A superblock that is not the
// mount's, or that no file system can have, is never taken for the unit.
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "e2e_fixture.h"

namespace plenzor::e2e {
namespace {

constexpr uid_t kJoe = 4001;
constexpr uid_t kAnn = 4002;

struct FileSystem {
  const char* name;  // the test's name
  const char* type;  // for mount(2)
  // The tool that makes its image, its options before the image, and the
  // image's size (sparse), as truncate takes it; no tool: no image (tmpfs).
  const char* mkfs;
  const char* options;
  const char* size;
  // The unit, by the file system's own tool: the command (the image is
  // appended), and the words after which its number stands; the first
  // that is found counts.
  const char* unit_tool;
  std::vector<std::string> unit_keys;
  bool owners_and_links = true;  // vfat has neither
  bool reflinks = false;         // copies that share their blocks (FICLONE)
  bool bigalloc = false;
  // Mounted through a device node of the test's own, gone once mounted: the
  // mount table then names no device there is.
  bool through_gone_node = false;
  // Mounted through a device node of the test's own that is then made again
  // for another loop device, holding an image made with these options: the
  // mount table names a node that is now another device.
  const char* node_remade_for = nullptr;
  // Bytes written over the primary superblock once the image is made (its
  // offsets within the superblock), the volume then mounted from its first
  // backup (sb=), so that the kernel never reads them. The program must not
  // take them: it counts in the block, and says once on standard error why,
  // in the words after "the ext4 superblock on DEVICE ".
  std::vector<std::pair<size_t, std::vector<uint8_t>>> superblock_patch = {};
  const char* refusal = nullptr;
};

std::ostream& operator<<(std::ostream& out, const FileSystem& fs) {
  return out << fs.name;
}

// Blocks of 1 KiB, clusters of 64 KiB, and (at 600 MiB, sparse) a second
// group, whose backup superblock the kernel can be told to mount from.
constexpr const char* kBackedUpBigalloc = "-q -F -b 1024 -O bigalloc -C 65536";
constexpr const char* kFirstBackup = "sb=524288";

const FileSystem kFileSystems[] = {
    {.name = "ext4",
     .type = "ext4",
     .mkfs = "mkfs.ext4",
     .options = "-q -F",
     .size = "32M",
     .unit_tool = "dumpe2fs -h",
     .unit_keys = {"Cluster size:", "Block size:"}},
    {.name = "ext4_bigalloc",
     .type = "ext4",
     .mkfs = "mkfs.ext4",
     .options = "-q -F -O bigalloc -C 65536",
     .size = "64M",
     .unit_tool = "dumpe2fs -h",
     .unit_keys = {"Cluster size:", "Block size:"},
     .bigalloc = true},
    {.name = "ext4_bigalloc_mounted_through_a_gone_node",
     .type = "ext4",
     .mkfs = "mkfs.ext4",
     .options = "-q -F -O bigalloc -C 65536",
     .size = "64M",
     .unit_tool = "dumpe2fs -h",
     .unit_keys = {"Cluster size:", "Block size:"},
     .bigalloc = true,
     .through_gone_node = true},
    {.name = "ext4_bigalloc_mounted_through_a_node_remade_for_another",
     .type = "ext4",
     .mkfs = "mkfs.ext4",
     .options = "-q -F -O bigalloc -C 65536",
     .size = "64M",
     .unit_tool = "dumpe2fs -h",
     .unit_keys = {"Cluster size:", "Block size:"},
     .bigalloc = true,
     .node_remade_for = "-q -F -b 1024 -O bigalloc -C 16384"},
    // A superblock that no file system has, or one its files contradict.
    {.name = "ext4_bigalloc_superblock_of_2_to_the_20_blocks_a_cluster",
     .type = "ext4",
     .mkfs = "mkfs.ext4",
     .options = kBackedUpBigalloc,
     .size = "600M",
     .unit_tool = "dumpe2fs -h",
     .unit_keys = {"Cluster size:", "Block size:"},
     .bigalloc = true,
     .superblock_patch = {{0x1C, {20, 0, 0, 0}}},
     .refusal = "gives clusters of 2^20 blocks, more than the 2^16 a cluster "
                "may have"},
    {.name = "ext4_bigalloc_superblock_of_2_to_the_30_blocks_a_cluster",
     .type = "ext4",
     .mkfs = "mkfs.ext4",
     .options = kBackedUpBigalloc,
     .size = "600M",
     .unit_tool = "dumpe2fs -h",
     .unit_keys = {"Cluster size:", "Block size:"},
     .bigalloc = true,
     .superblock_patch = {{0x1C, {30, 0, 0, 0}}},
     .refusal = "gives clusters of 2^30 blocks, more than the 2^16 a cluster "
                "may have"},
    {.name = "ext4_bigalloc_superblock_of_no_magic",
     .type = "ext4",
     .mkfs = "mkfs.ext4",
     .options = kBackedUpBigalloc,
     .size = "600M",
     .unit_tool = "dumpe2fs -h",
     .unit_keys = {"Cluster size:", "Block size:"},
     .bigalloc = true,
     .superblock_patch = {{0x38, {0, 0}}},
     .refusal = "has the magic number 0x0000, not 0xEF53"},
    {.name = "ext4_bigalloc_superblock_its_files_contradict",
     .type = "ext4",
     .mkfs = "mkfs.ext4",
     .options = kBackedUpBigalloc,
     .size = "600M",
     .unit_tool = "dumpe2fs -h",
     .unit_keys = {"Cluster size:", "Block size:"},
     .bigalloc = true,
     .superblock_patch = {{0x1C, {8, 0, 0, 0}}},
     .refusal = "gives clusters of 262144 bytes, but the 65536 bytes "
                "allocated to the drive root are not a whole number of them"},
    {.name = "xfs",
     .type = "xfs",
     .mkfs = "mkfs.xfs",
     .options = "-q -f",
     .size = "320M",
     .unit_tool = "xfs_db -r -c 'sb 0' -c 'p blocksize'",
     .unit_keys = {"blocksize ="},
     .reflinks = true},
    {.name = "btrfs",
     .type = "btrfs",
     .mkfs = "mkfs.btrfs",
     .options = "-q -f",
     .size = "128M",
     .unit_tool = "btrfs inspect-internal dump-super",
     .unit_keys = {"sectorsize"},
     .reflinks = true},
    {.name = "vfat",
     .type = "vfat",
     .mkfs = "mkfs.vfat",
     .options = "",
     .size = "32M",
     .unit_tool = "fsck.fat -n -v",
     .unit_keys = {"bytes per cluster"},
     .owners_and_links = false},
    // No image; the unit is the page.
    {.name = "tmpfs",
     .type = "tmpfs",
     .mkfs = "",
     .options = "",
     .size = "",
     .unit_tool = "getconf PAGESIZE",
     .unit_keys = {""}},
};

// What the test puts on each volume: small files, a sparse one, a file with
// a second name in another block (charged once, in A, which the walk meets
// first), a reflinked copy (a file of its own, which du counts in full too)
// and two owners besides root's.
struct Made {
  std::string path;  // below the volume
  uint64_t size;
  bool sparse;  // a hole but for one byte in its middle
  uid_t owner;
  std::string link_to;   // a second name of this earlier file
  std::string clone_of;  // a copy sharing this earlier file's blocks
};

std::vector<Made> Table(const FileSystem& fs) {
  const uid_t root = CurrentUid();
  std::vector<Made> table = {
      {"top", 3, false, kJoe, "", ""},
      {"A/small", 3, false, kJoe, "", ""},
      {"A/mid", 5000, false, kAnn, "", ""},
      {"A/sparse", 10 << 20, true, kJoe, "", ""},
      {"A/shared", 7000, false, kAnn, "", ""},
      {"B/deep/big", 100000, false, kJoe, "", ""},
      {"B/shared", 0, false, 0, "A/shared", ""},
      {"B/mine", 1, false, root, "", ""},
      {"B/clone", 100000, false, kAnn, "", "B/deep/big"},
  };
  std::vector<Made> kept;
  for (Made made : table) {
    if (!made.link_to.empty() && !fs.owners_and_links) continue;
    if (!made.clone_of.empty() && !fs.reflinks) continue;
    if (!fs.owners_and_links) made.owner = root;
    kept.push_back(made);
  }
  return kept;
}

std::string BlockOf(const std::string& path) {
  const size_t slash = path.find('/');
  return slash == std::string::npos ? "Root Directory" : path.substr(0, slash);
}

// The program found in the usual places, or "".
std::string FindTool(const std::string& name) {
  std::string dirs = "/usr/sbin:/sbin:/usr/bin:/bin";
  if (const char* path = getenv("PATH")) dirs = std::string(path) + ":" + dirs;
  std::istringstream in(dirs);
  for (std::string dir; std::getline(in, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// A command's standard output, its errors dropped.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    out.append(buffer, got);
  }
  pclose(pipe);
  return out;
}

// The unit the file system's tool gives for the image; 0 when it says none.
uint64_t ToolUnit(const FileSystem& fs, const std::string& image) {
  const std::string out = Output(std::string(fs.unit_tool) +
                                 (image.empty() ? "" : " '" + image + "'"));
  for (const std::string& key : fs.unit_keys) {
    for (const std::string& line : testing::Lines(out)) {
      const size_t at = line.find(key);
      if (at == std::string::npos) continue;
      // The number after the key, or (vfat) before it.
      const std::string after = line.substr(at + key.size());
      const std::string number_text =
          after.find_first_of("0123456789") != std::string::npos ? after : line;
      const size_t digits = number_text.find_first_of("0123456789");
      if (digits != std::string::npos) {
        return std::stoull(number_text.substr(digits));
      }
    }
  }
  return 0;
}

// Says what is wrong on standard error, for the parent's test log.
bool Check(bool ok, const std::string& what) {
  if (!ok) std::cerr << "failed: " << what << std::endl;
  return ok;
}

// Binds image to a free loop device that lets itself go when its last user
// does (autoclear): unmounted, or the process gone, it is free again.
// Returns the device's descriptor (to keep until it is mounted) and its
// path, or -1 with why.
int AttachLoop(const std::string& image, std::string& device,
               std::string& why) {
  const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  const int backing = open(image.c_str(), O_RDWR | O_CLOEXEC);
  int loop = -1;
  for (int attempt = 0; control >= 0 && backing >= 0 && attempt < 20;
       ++attempt) {
    const int number = ioctl(control, LOOP_CTL_GET_FREE);
    if (number < 0) break;
    device = "/dev/loop" + std::to_string(number);
    loop = open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (loop >= 0 && ioctl(loop, LOOP_SET_FD, backing) == 0) {
      struct loop_info64 info {};
      info.lo_flags = LO_FLAGS_AUTOCLEAR;
      if (ioctl(loop, LOOP_SET_STATUS64, &info) == 0) break;
      ioctl(loop, LOOP_CLR_FD, 0);
    }
    why = device + ": " + std::strerror(errno);
    if (loop >= 0) close(loop);
    loop = -1;
    if (errno != EBUSY) break;  // taken by another between the two calls
  }
  if (loop < 0 && why.empty()) {
    why = std::string("loop devices: ") + std::strerror(errno);
  }
  if (control >= 0) close(control);
  if (backing >= 0) close(backing);
  return loop;
}

bool MakeTree(const std::string& root, const std::vector<Made>& table,
              bool owners) {
  for (const char* dir : {"A", "B", "B/deep"}) {
    if (!Check(mkdir((root + "/" + dir).c_str(), 0755) == 0, dir)) {
      return false;
    }
  }
  for (const Made& made : table) {
    const std::string path = root + "/" + made.path;
    if (!made.link_to.empty()) {
      if (!Check(link((root + "/" + made.link_to).c_str(), path.c_str()) == 0,
                 "link " + made.path)) {
        return false;
      }
      continue;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (!Check(fd >= 0, "create " + made.path)) return false;
    bool ok;
    if (!made.clone_of.empty()) {
      const int from = open((root + "/" + made.clone_of).c_str(), O_RDONLY);
      ok = from >= 0 && ioctl(fd, FICLONE, from) == 0;
      if (from >= 0) close(from);
    } else if (made.sparse) {
      ok = ftruncate(fd, static_cast<off_t>(made.size)) == 0 &&
           pwrite(fd, "x", 1, static_cast<off_t>(made.size / 2)) == 1;
    } else {
      const std::string data(made.size, 'd');
      ok = write(fd, data.data(), data.size()) ==
           static_cast<ssize_t>(data.size());
    }
    ok = ok && (!owners || fchown(fd, made.owner, made.owner) == 0);
    ok = (close(fd) == 0) && ok;
    if (!Check(ok, "write " + made.path)) return false;
  }
  return true;
}

// Each made file's size, blocks and inode, one line each in table order.
std::string StatLines(const std::string& root, const std::vector<Made>& table) {
  std::string lines;
  for (const Made& made : table) {
    struct stat st {};
    if (lstat((root + "/" + made.path).c_str(), &st) != 0) return "";
    lines += made.path + " " + std::to_string(st.st_size) + " " +
             std::to_string(st.st_blocks) + " " + std::to_string(st.st_ino) +
             "\n";
  }
  return lines;
}

struct Figures {
  int64_t files = 0, bytes = 0, disk_space = 0, allocated = 0;
  bool operator==(const Figures&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Figures& f) {
  return out << "{files " << f.files << ", bytes " << f.bytes << ", disk space "
             << f.disk_space << ", allocated " << f.allocated << "}";
}

// The CSV's rows by block and owner (names here hold no comma or quote).
std::map<std::pair<std::string, std::string>, Figures> CsvRows(
    const std::string& csv) {
  std::map<std::pair<std::string, std::string>, Figures> rows;
  const std::vector<std::string> lines = testing::Lines(csv);
  EXPECT_EQ(lines.at(0),
            "block,owner,owner_id,files,bytes,disk_space,allocated");
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    std::vector<std::string> f;
    std::istringstream in(lines[i]);
    for (std::string field; std::getline(in, field, ',');) f.push_back(field);
    EXPECT_EQ(f.size(), 7u) << lines[i];
    if (f.size() != 7) continue;
    rows[{f[0], f[1]}] = {std::stoll(f[3]), std::stoll(f[4]), std::stoll(f[5]),
                          std::stoll(f[6])};
  }
  return rows;
}

int64_t Number(std::string text) {
  std::erase(text, ',');
  return std::stoll(text);
}

// The disk space of a report line: its last figure.
int64_t ReportDiskSpace(const std::string& line) {
  const size_t blank = line.find_last_of(' ');
  if (blank == std::string::npos) return -1;
  return Number(line.substr(blank + 1));
}

class FileSystemsTest : public VolumeRunTest,
                        public ::testing::WithParamInterface<FileSystem> {};

TEST_P(FileSystemsTest, DiskSpaceByTheUnitAndAllocatedAsTheFileSystemSays) {
  const FileSystem& fs = GetParam();
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to mount";
  const bool has_image = *fs.mkfs != '\0';
  std::string image, other_image;
  if (has_image) {
    if (access("/dev/loop-control", R_OK | W_OK) != 0) {
      GTEST_SKIP() << "no loop devices here (/dev/loop-control)";
    }
    const std::string mkfs = FindTool(fs.mkfs);
    if (mkfs.empty()) GTEST_SKIP() << fs.mkfs << " is not installed";
    image = tree_.Path("image");
    const std::string made = Output(
        "truncate -s " + std::string(fs.size) + " '" + image + "' && " + mkfs +
        " " + fs.options + " '" + image + "' >/dev/null && echo made");
    ASSERT_EQ(made, "made\n") << fs.mkfs << " " << fs.options;
    if (fs.node_remade_for != nullptr) {
      other_image = tree_.Path("other");
      ASSERT_EQ(Output("truncate -s 64M '" + other_image + "' && " + mkfs +
                       " " + fs.node_remade_for + " '" + other_image +
                       "' >/dev/null && echo made"),
                "made\n");
    }
  }
  uint64_t unit = ToolUnit(fs, image);
  ASSERT_GT(unit, 0u) << "no unit from " << fs.unit_tool;
  if (fs.bigalloc) {
    ASSERT_EQ(unit, 65536u);
  }
  if (!fs.superblock_patch.empty()) {
    // The unit is then the block, as statvfs gives it.
    unit = 1024;
    const int fd = open(image.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (const auto& [at, bytes] : fs.superblock_patch) {
      ASSERT_EQ(
          pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(1024 + at)),
          static_cast<ssize_t>(bytes.size()));
    }
    ASSERT_EQ(close(fd), 0);
  }

  SetOwners({{CurrentUid(), "SUPERVISOR"}, {kJoe, "JOE"}, {kAnn, "ANN"}});
  const std::vector<Made> table = Table(fs);
  const std::string volume = tree_.Path("vol");
  const std::string why_path = tree_.Path("why");
  const std::string stat_path = tree_.Path("stat");
  const std::string errors_path = tree_.Path("errors");

  // In a child with a mount namespace of its own: whatever becomes of it,
  // no mount is left behind, and the loop device goes with the mount.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto skip = [&](const std::string& why) {
      std::ofstream(why_path) << why;
      _exit(77);
    };
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      skip(std::string("no private mount namespace: ") + std::strerror(errno));
    }
    std::string device = fs.type, why;
    const int loop = has_image ? AttachLoop(image, device, why) : -1;
    if (has_image && loop < 0) skip(why);
    const std::string node = tree_.Path("node");
    auto make_node = [&](int of) {
      struct stat st {};
      if (fstat(of, &st) != 0 ||
          mknod(node.c_str(), S_IFBLK | 0600, st.st_rdev) != 0) {
        skip(std::string("mknod: ") + std::strerror(errno));
      }
    };
    const std::string loop_device = device;
    if (fs.through_gone_node || fs.node_remade_for != nullptr) {
      make_node(loop);
      device = node;
    }
    if (mount(device.c_str(), volume.c_str(), fs.type, 0,
              fs.superblock_patch.empty() ? nullptr : kFirstBackup) != 0) {
      skip(std::string("mount -t ") + fs.type +
           " fails here: " + std::strerror(errno));
    }
    if (loop >= 0) close(loop);
    if (fs.through_gone_node) unlink(device.c_str());
    if (fs.node_remade_for != nullptr) {
      // The other loop device is let go of when this process ends.
      std::string other_device;
      const int other = AttachLoop(other_image, other_device, why);
      if (other < 0) skip(why);
      unlink(node.c_str());
      make_node(other);
    }
    bool ok = MakeTree(volume, table, fs.owners_and_links);
    // Written out, so delayed allocation has decided; the count before and
    // after the runs must be the same.
    const int root_fd = open(volume.c_str(), O_RDONLY | O_DIRECTORY);
    ok = ok && Check(root_fd >= 0 && syncfs(root_fd) == 0, "syncfs");
    const std::string before = StatLines(volume, table);
    std::string errors;  // the runs' standard error
    ok = ok && Check(!before.empty(), "lstat");
    for (const char* name : {"/e:usage.csv", "/e:usage.json"}) {
      const RunResult run = ok ? Run({"F:", "/s", name}) : RunResult{};
      ok = ok &&
           Check(run.status == 0, std::string(name) + " status " +
                                      std::to_string(run.status) + run.err);
      errors += run.err;
    }
    ok = ok && Check(StatLines(volume, table) == before,
                     "the blocks changed under the runs");
    std::ofstream(stat_path) << before;
    std::ofstream(errors_path) << loop_device << "\n" << errors;
    if (root_fd >= 0) close(root_fd);
    ok = Check(umount2(volume.c_str(), 0) == 0, "umount") && ok;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal";
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << ReadFile(why_path);
  ASSERT_EQ(WEXITSTATUS(status), 0) << "see the child's errors above";

  // Each run says nothing on standard error, or why the superblock is not
  // taken, once.
  std::istringstream errors(ReadFile(errors_path));
  std::string loop_device;
  std::getline(errors, loop_device);
  std::string warning;
  if (fs.refusal != nullptr) {
    warning =
        "plenzor: the allocation unit of F: is taken as 1024 bytes, the file "
        "system's block: the ext4 superblock on " +
        loop_device + " " + fs.refusal + "\n";
  }
  EXPECT_EQ(errors.str().substr(loop_device.size() + 1), warning + warning);

  // The test's own count: each file by its lstat, at its first name.
  std::map<std::pair<std::string, std::string>, Figures> want;
  const std::map<uid_t, std::string> names = {
      {CurrentUid(), "SUPERVISOR"}, {kJoe, "JOE"}, {kAnn, "ANN"}};
  std::istringstream stats(ReadFile(stat_path));
  for (const Made& made : table) {
    std::string path;
    uint64_t size = 0, blocks = 0, inode = 0;
    ASSERT_TRUE(stats >> path >> size >> blocks >> inode) << made.path;
    ASSERT_EQ(path, made.path);
    if (!made.link_to.empty()) continue;  // counted at its first name
    const Figures file = {1, static_cast<int64_t>(size),
                          static_cast<int64_t>((size + unit - 1) / unit * unit),
                          static_cast<int64_t>(blocks * 512)};
    for (const auto& key : {std::pair{BlockOf(path), names.at(made.owner)},
                            std::pair{BlockOf(path), std::string("*")},
                            std::pair{std::string("*"), names.at(made.owner)},
                            std::pair{std::string("*"), std::string("*")}}) {
      Figures& sum = want[key];
      sum.files += file.files;
      sum.bytes += file.bytes;
      sum.disk_space += file.disk_space;
      sum.allocated += file.allocated;
    }
  }

  auto rows = CsvRows(ReadFile(tree_.Path("work/USAGE.CSV")));
  std::erase_if(rows, [](const auto& row) { return row.second.files == 0; });
  EXPECT_EQ(rows.size(), want.size());
  for (const auto& [key, figures] : want) {
    EXPECT_EQ(rows[key], figures) << key.first << " / " << key.second;
  }
  const std::string report = Report();
  for (const std::string block : {"Root Directory", "A", "B"}) {
    const Figures& block_want = want[{block, "*"}];
    EXPECT_EQ(ReportDiskSpace(ReportLine(report, block)), block_want.disk_space)
        << block << "\n"
        << report;
  }
  if (fs.bigalloc) {
    // The root's one file of 3 bytes, in a cluster of its own (charged a
    // block where the superblock was not taken).
    const Figures& root_want = want[{"Root Directory", "*"}];
    const Figures& root_row = rows[{"Root Directory", "*"}];
    EXPECT_EQ(root_want.disk_space, static_cast<int64_t>(unit));
    EXPECT_EQ(root_row.disk_space, static_cast<int64_t>(unit));
    EXPECT_EQ(root_row.allocated, 65536);
  }
  const auto json =
      nlohmann::json::parse(ReadFile(tree_.Path("work/USAGE.JSON")));
  EXPECT_EQ(json["allocation_unit"], unit);
  const Figures& grand = want[{"*", "*"}];
  EXPECT_EQ(json["totals"]["allocated"], grand.allocated);
  for (const auto& block : json["blocks"]) {
    const std::string name = block["name"];
    const Figures& block_want = want[{name, "*"}];
    EXPECT_EQ(block["allocated"], block_want.allocated) << name;
    for (const auto& owner : block["owners"]) {
      const Figures& owner_want = want[{name, owner["name"]}];
      EXPECT_EQ(owner["allocated"], owner_want.allocated)
          << name << " / " << owner["name"];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(OnLoopImages, FileSystemsTest,
                         ::testing::ValuesIn(kFileSystems),
                         [](const ::testing::TestParamInfo<FileSystem>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace plenzor::e2e
