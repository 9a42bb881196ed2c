// ScriptedShell, the unit tests' file server, answers as EmulatedServer
// does: scripted with what a volume holds, it gives the same completion
// codes and the same reply bytes for the same requests, and the codes of
// the real server for what it does not know.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/listings/directory_listings.h"
#include "platform/server/emulated_server.h"
#include "platform/volumes/drive_map.h"
#include "testing/bindery_file.h"
#include "testing/scripted_shell.h"
#include "testing/temp_dir.h"

namespace plenzor::platform {
namespace {

constexpr uint64_t kBig = 5368709127;  // 5 GiB and 7 bytes

// A request buffer: the length word, then the body.
std::vector<uint8_t> Request(std::vector<uint8_t> body) {
  const size_t length = body.size();
  body.insert(body.begin(), {static_cast<uint8_t>(length),
                             static_cast<uint8_t>(length >> 8)});
  return body;
}

std::vector<uint8_t> ScanRequest(const std::string& path, uint16_t sequence) {
  std::vector<uint8_t> body = {0x0F,
                               static_cast<uint8_t>(sequence >> 8),
                               static_cast<uint8_t>(sequence),
                               6,
                               0,
                               static_cast<uint8_t>(path.size())};
  body.insert(body.end(), path.begin(), path.end());
  return Request(body);
}

// A reply buffer whose room word offers `room` bytes; the rest is a
// canary, so that every byte a shell writes shows.
std::vector<uint8_t> Reply(uint16_t room, size_t size) {
  std::vector<uint8_t> bytes(size, 0xCD);
  bytes[0] = static_cast<uint8_t>(room);
  bytes[1] = static_cast<uint8_t>(room >> 8);
  return bytes;
}

// One answer: the completion code, then the reply buffer.
using Answer = std::vector<uint8_t>;

Answer Ask(NetWareShell& shell, bool directory_services,
           const std::vector<uint8_t>& request, std::vector<uint8_t> reply) {
  const CompletionCode code = directory_services
                                  ? shell.DirectoryServices(request, reply)
                                  : shell.ServerServices(request, reply);
  reply.insert(reply.begin(), static_cast<uint8_t>(code));
  return reply;
}

// Every answer of a scan of `path` to its end, each request carrying the
// sequence of the reply before, as the program sends them.
std::vector<Answer> WholeScan(NetWareShell& shell, const std::string& path) {
  std::vector<Answer> answers;
  uint16_t sequence = 0xFFFF;
  for (int step = 0; step < 10; ++step) {
    answers.push_back(
        Ask(shell, false, ScanRequest(path, sequence), Reply(95, 2 + 95)));
    const Answer& last = answers.back();
    if (last[0] != 0) break;
    sequence = static_cast<uint16_t>((last[1 + 2] << 8) | last[1 + 3]);
  }
  return answers;
}

Answer OwnerName(NetWareShell& shell, uint32_t id) {
  return Ask(shell, false,
             Request({0x36, static_cast<uint8_t>(id >> 24),
                      static_cast<uint8_t>(id >> 16),
                      static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)}),
             Reply(54, 300));
}

class ScriptedShellAgreementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uid_ = geteuid();
    temp_.MakeDir("sys/A");
    temp_.MakeFile("sys/A/b.txt", "12345");
    temp_.MakeFile("sys/A/a_long_file_name.txt", "x");
    temp_.MakeSparseFile("sys/A/BIG", kBig);
    temp_.MakeFile("passwd",
                   "JOE:x:" + std::to_string(uid_) + ":0::/:/bin/sh\n");
    const std::string volumes = "SYS=" + temp_.Path("sys");
    auto parsed = DriveMap::Parse(volumes.c_str(), "F=SYS:", temp_.path());
    ASSERT_TRUE(parsed) << parsed.why();
    map_ = std::move(*parsed);
    server_ = std::make_unique<EmulatedServer>(
        *map_, listings_, testing::LoadBindery(temp_.Path("passwd")));

    // The same volume, scripted: F: is handle 6. (No sub-directory: the
    // server's sequence numbers count those too, the scripted ones do not.)
    scripted_.SetHandle(5, 6);
    scripted_.SetVolumePath(6, "SYS:");
    // With the bytes the host allocated for each (the sparse one's few).
    auto allocated = [&](const char* name) {
      struct stat st {};
      EXPECT_EQ(lstat(temp_.Path(std::string("sys/A/") + name).c_str(), &st),
                0);
      return static_cast<uint64_t>(st.st_blocks) * 512;
    };
    scripted_.SetFiles("SYS:A/*",
                       {{"BIG", kBig, uid_, kAttrArchive, allocated("BIG")},
                        {"a_long_file_name.txt", 1, uid_, kAttrArchive,
                         allocated("a_long_file_name.txt")},
                        {"b.txt", 5, uid_, kAttrArchive, allocated("b.txt")}});
    scripted_.SetOwner(uid_, "JOE");
  }

  uint32_t uid_ = 0;
  testing::TempDir temp_;
  std::optional<DriveMap> map_;
  DirectoryListings listings_;
  std::unique_ptr<EmulatedServer> server_;
  testing::ScriptedShell scripted_;
};

TEST_F(ScriptedShellAgreementTest, HandleAndVolumePath) {
  for (const uint8_t drive : {5, 2}) {
    const DirectoryHandle real = server_->GetDirectoryHandle(drive);
    const DirectoryHandle scripted = scripted_.GetDirectoryHandle(drive);
    EXPECT_EQ(scripted.handle, real.handle) << int{drive};
    EXPECT_EQ(scripted.flags, real.flags) << int{drive};
  }
  for (const uint8_t handle : {6, 0, 9}) {
    const std::vector<uint8_t> request = Request({0x01, handle});
    EXPECT_EQ(Ask(scripted_, true, request, Reply(256, 258)),
              Ask(*server_, true, request, Reply(256, 258)))
        << int{handle};
  }
}

TEST_F(ScriptedShellAgreementTest, ScansGiveTheSameReplyBytes) {
  const std::vector<Answer> real = WholeScan(*server_, "SYS:A/*");
  ASSERT_EQ(real.size(), 4u);  // three files, then FFh
  EXPECT_EQ(WholeScan(scripted_, "SYS:A/*"), real);
  // Paths that name no directory.
  EXPECT_EQ(WholeScan(scripted_, "SYS:NONE/*"),
            WholeScan(*server_, "SYS:NONE/*"));
}

TEST_F(ScriptedShellAgreementTest, OwnerNamesAndUnknownOwners) {
  EXPECT_EQ(OwnerName(scripted_, uid_), OwnerName(*server_, uid_));
  const uint32_t unknown = uid_ + 4242;
  EXPECT_EQ(OwnerName(scripted_, unknown), OwnerName(*server_, unknown));
}

TEST_F(ScriptedShellAgreementTest, MalformedRequests) {
  const struct {
    std::vector<uint8_t> request;
    uint16_t room;
  } cases[] = {
      {{200, 0, 0x0F}, 95},                  // a length past the buffer
      {ScanRequest("SYS:A/*", 0xFFFF), 94},  // a reply room too small
      {Request({0x37, 0, 0, 0, 1}), 95},     // no such subfunction
      {Request({0x36, 0, 0, 0, 1}), 53},     // a name reply room too small
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ask(scripted_, false, c.request, Reply(c.room, 300)),
              Ask(*server_, false, c.request, Reply(c.room, 300)));
  }
}

// Get Volume Information, over a tmpfs of 600 entries mounted in a child's
// mount namespace of its own: its counts move with no one else's files.
// Scripted with what statvfs says there, the replies are the same bytes,
// for a room too small and an unknown handle too.
TEST(ScriptedShellVolumeAgreementTest, VolumeInformation) {
  testing::TempDir temp;
  temp.MakeDir("sys");
  const std::string result = temp.Path("result");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::ofstream out(result);
    // _exit runs no destructor: the text is written out first.
    const auto finish = [&out] {
      out.close();
      _exit(0);
    };
    const std::string root = temp.Path("sys");
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=4m,nr_inodes=600") !=
            0) {
      out << "skip: " << std::strerror(errno);
      finish();
    }
    for (const char* name : {"/A", "/A/B"}) {
      ::mkdir((root + name).c_str(), 0755);
    }
    struct statvfs fs {};
    const auto map =
        DriveMap::Parse(("SYS=" + root).c_str(), "F=SYS:", temp.path());
    if (!map || ::statvfs(root.c_str(), &fs) != 0) {
      out << "no drive map or statvfs: " << map.why();
      finish();
    }
    DirectoryListings listings;
    EmulatedServer server(*map, listings);
    testing::ScriptedShell scripted;
    scripted.SetVolume(6, {"SYS", fs.f_frsize / 512, fs.f_blocks, fs.f_bavail,
                           fs.f_files, fs.f_ffree});
    out << "entries " << fs.f_files << " " << fs.f_ffree << "\n";
    const struct {
      uint8_t handle;
      uint16_t room;
    } cases[] = {{6, 44}, {6, 43}, {9, 44}};
    for (const auto& c : cases) {
      const std::vector<uint8_t> request = Request({0x15, c.handle});
      const Answer real = Ask(server, true, request, Reply(c.room, 60));
      if (Ask(scripted, true, request, Reply(c.room, 60)) != real) {
        out << "differ at handle " << int{c.handle} << " room " << c.room
            << "\n";
      }
      if (c.handle == 6 && c.room == 44 && real[0] != 0) {
        out << "refused: " << int{real[0]} << "\n";
      }
    }
    finish();
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::stringstream text;
  text << std::ifstream(result).rdbuf();
  if (text.str().starts_with("skip: ")) {
    GTEST_SKIP() << "no tmpfs in a mount namespace of its own: " << text.str();
  }
  // The root and the two directories are three of the 600 entries.
  EXPECT_EQ(text.str(), "entries 600 597\n");
}

}  // namespace
}  // namespace plenzor::platform
