/*
 * Builds raw request and reply buffers by hand, sends them through EmulatedServer over a temporary
 * directory tree, and compares the answers down to single bytes. ScanRequest and ReplyBuffer frame
 * the bytes, ScanAll feeds each reply's sequence bytes back into the request until a call fails,
 * and Decode and Names turn replies into values to compare. The fixture owns the drive map and the
 * listing cache its servers work on, so what one scan leaves in the cache can show in the next.
 * Tests of rejected requests compare the reply buffer with a copy taken before the call.
 */
#include "platform/server/emulated_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_host/host_dos.h"
#include "platform/netware_shell.h"
#include "platform/server/file_scanner.h"
#include "testing/bindery_file.h"
#include "testing/host_listing.h"
#include "testing/temp_dir.h"

namespace plenzor::platform {
namespace {

using code = CompletionCode;

// A Scan File Information request as the program builds it, sequence FFFFh.
std::vector<uint8_t> ScanRequest(std::string_view path, uint8_t handle = 6,
                                 uint8_t attributes = 0) {
  std::vector<uint8_t> bytes(8 + path.size());
  const size_t length = path.size() + 6;
  bytes[0] = static_cast<uint8_t>(length);
  bytes[1] = static_cast<uint8_t>(length >> 8);
  bytes[2] = 0x0F;
  bytes[3] = 0xFF;
  bytes[4] = 0xFF;
  bytes[5] = handle;
  bytes[6] = attributes;
  // The path length is a single byte, so a path given here must be at most 255 bytes long.
  bytes[7] = static_cast<uint8_t>(path.size());
  std::memcpy(bytes.data() + 8, path.data(), path.size());
  return bytes;
}

// A reply buffer of exactly 2 + span_room bytes whose room word says `room`;
// the bytes after the word are a canary, so writes show.
std::vector<uint8_t> ReplyBuffer(size_t room, size_t span_room) {
  // The two sizes are separate so that a test can claim more room than the buffer has (95 claimed,
  // 94 there). The room word is low byte first: 256 is stored as 00h 01h.
  std::vector<uint8_t> bytes(2 + span_room, 0xCD);
  bytes[0] = static_cast<uint8_t>(room);
  bytes[1] = static_cast<uint8_t>(room >> 8);
  return bytes;
}

// Reads a 32-bit number stored high byte first, as the replies hold sizes and IDs: 00 01 11 70
// (hex) is 70000. Each byte is widened to uint32_t before its shift, as a byte promoted to int
// would overflow when one of 80h or more is shifted by 24.
uint32_t HighFirst(const std::vector<uint8_t>& bytes, size_t offset) {
  return (uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) |
         (uint32_t{bytes[offset + 2]} << 8) | uint32_t{bytes[offset + 3]};
}

// The fields of one scan reply that the tests compare, in host form.
struct ScanEntry {
  std::string name;
  uint8_t attribute = 0;
  uint64_t size = 0;
  uint32_t owner = 0;
};

// Offsets count from the start of the buffer, room word included: name at 4 to 17, attribute at
// 18, low half of the size at 20, owner at 32, high half of the size at 36.
ScanEntry Decode(const std::vector<uint8_t>& reply) {
  ScanEntry entry;
  // The length is found by dropping NULs from the end, not by looking for the first one: a name
  // that fills all 14 bytes, such as "a_very_long_fi", has no NUL after it.
  size_t length = 14;
  while (length > 0 && reply[4 + length - 1] == 0) --length;
  entry.name.assign(reinterpret_cast<const char*>(&reply[4]), length);
  entry.attribute = reply[18];
  entry.size = (uint64_t{HighFirst(reply, 36)} << 32) | HighFirst(reply, 20);
  entry.owner = HighFirst(reply, 32);
  return entry;
}

// What one whole scan gave: its entries in the order they came, and how it ended.
struct ScanResult {
  std::vector<ScanEntry> entries;
  CompletionCode end_code =
      CompletionCode::kSuccess;  // the code that ended the scan
  // FFFFh in a request starts a scan, so an entry answered with that number would send the caller
  // back to the first entry.
  bool sequence_ffff_seen = false;
};

// Scans to the end as the program does: each reply's sequence bytes go,
// unchanged, into the next request.
ScanResult ScanAll(NetWareShell& server, std::vector<uint8_t> request,
                   size_t limit = 1000) {
  // A room of 95 bytes is the least that a scan request accepts. The loop makes up to limit + 1
  // calls: one for each of at most limit entries, and one more for the call that ends the scan.
  ScanResult result;
  std::vector<uint8_t> reply = ReplyBuffer(95, 95);
  for (size_t i = 0; i <= limit; ++i) {
    result.end_code = server.ServerServices(request, reply);
    if (result.end_code != code::kSuccess) return result;
    result.entries.push_back(Decode(reply));
    if (reply[2] == 0xFF && reply[3] == 0xFF) result.sequence_ffff_seen = true;
    // The bytes are copied as they stand, without decoding: the reply holds the number at offset 2
    // and the request at offset 3, after its subfunction byte.
    request[3] = reply[2];
    request[4] = reply[3];
  }
  // Reached only when the server keeps answering with entries, for example when a sequence number
  // leads back to an earlier one. The bound turns an endless scan into a failed test.
  ADD_FAILURE() << "scan did not end within " << limit << " entries";
  return result;
}

std::vector<std::string> Names(const ScanResult& result) {
  std::vector<std::string> names;
  for (const ScanEntry& entry : result.entries) names.push_back(entry.name);
  return names;
}

// Changes the effective user for a scope (tests running as root).
class EffectiveUser {
 public:
  // Only the effective user ID changes. The real and saved IDs stay root's, which is what lets the
  // destructor go back to 0.
  explicit EffectiveUser(uid_t uid) { ok_ = seteuid(uid) == 0; }
  ~EffectiveUser() {
    // After a failed change there is nothing to undo. The return is to user 0, not to whoever was
    // in effect before, so the class is for a process that runs as root.
    if (ok_) {
      EXPECT_EQ(seteuid(0), 0);
    }
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// Two volumes and three drives over a temporary tree. The server keeps references to the map and
// the listings, so server_ is declared last and destroyed first; a server that a test makes for
// itself is a local and is gone before the fixture's members.
class EmulatedServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.MakeDir("sys");
    temp_.MakeDir("sys/users");
    temp_.MakeDir("sys/users/joe");
    temp_.MakeDir("data");
    const std::string volumes =
        "SYS=" + temp_.Path("sys") + ";DATA=" + temp_.Path("data");
    // F, G and H are drives 5, 6 and 7 counted from A = 0, so their directory handles are 6, 7 and
    // 8. G is written in capitals although the directory is users/joe, so the map has to find it
    // without regard to case.
    auto parsed = DriveMap::Parse(
        volumes.c_str(), "F=SYS:;G=SYS:USERS/JOE;H=DATA:", temp_.path());
    // Checked before the map is taken out of the result. A fatal failure in SetUp also keeps the
    // test's body from running without a server.
    ASSERT_TRUE(parsed) << parsed.why();
    map_ = std::move(*parsed);
    server_ = MakeServer("");
  }

  std::unique_ptr<EmulatedServer> MakeServer(const std::string& bindery) {
    // Can be called again within a test: the new server then works on the same map and the same
    // listings as server_, with its own bindery.
    return std::make_unique<EmulatedServer>(*map_, listings_,
                                            testing::LoadBindery(bindery));
  }
  // SYS is the first volume in the string SetUp parses, hence index 0. The tests look up kept
  // listings by this path, as the map itself spells it.
  const std::string& SysDir() const { return map_->volumes()[0].host_dir; }

  // Takes the request by value, so that the vector ScanRequest returns can be passed straight in.
  // It asks server_ only; tests with a server of their own call that one directly.
  CompletionCode Ask(std::vector<uint8_t> request,
                     std::vector<uint8_t>& reply) {
    return server_->ServerServices(request, reply);
  }

  testing::TempDir temp_;
  DirectoryListings listings_;
  std::optional<DriveMap> map_;
  std::unique_ptr<EmulatedServer> server_;
};

// A handle is the drive number plus one: F is 5 and gets 6. Drives 0, 2 and 25 exist as letters
// but are not mapped, and 26 is the first number past Z. For 255 the sum would wrap to 0 in a
// byte, so the range has to be checked before adding.
TEST_F(EmulatedServerTest, DirectoryHandlesForNetworkDrivesOnly) {
  struct Case {
    uint8_t drive;
    uint8_t handle;
  } cases[] = {{5, 6}, {6, 7},  {7, 8},  {2, 0},
               {0, 0}, {25, 0}, {26, 0}, {255, 0}};
  for (const Case& c : cases) {
    const DirectoryHandle answer = server_->GetDirectoryHandle(c.drive);
    EXPECT_EQ(answer.handle, c.handle) << "drive " << int{c.drive};
    EXPECT_EQ(answer.flags, 0);
  }
}

// The reply holds a length byte at offset 2 and the path from offset 3, with no NUL after it. G's
// path comes back as "SYS:users/joe", in the directory's own case and not as the drive was mapped.
TEST_F(EmulatedServerTest, DirectoryPathOfEachDrive) {
  struct Case {
    uint8_t handle;
    std::string path;
  } cases[] = {{6, "SYS:"}, {7, "SYS:users/joe"}, {8, "DATA:"}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> request = {2, 0, 0x01, c.handle};
    std::vector<uint8_t> reply = ReplyBuffer(256, 256);
    ASSERT_EQ(server_->DirectoryServices(request, reply), code::kSuccess);
    EXPECT_EQ(reply[2], c.path.size());
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(&reply[3]), c.path.size()),
        c.path);

    // A room of exactly the path's size is enough, and nothing after it is
    // written.
    std::vector<uint8_t> tight =
        ReplyBuffer(1 + c.path.size(), 2 + c.path.size());
    // For "SYS:" the room word says 5, one length byte and four of path, in a buffer of 8 bytes.
    // The last byte lies past the stated room, so it must still be CDh.
    ASSERT_EQ(server_->DirectoryServices(request, tight), code::kSuccess);
    EXPECT_EQ(tight.back(), 0xCD);
  }
}

// Three kinds of refusal: a handle with no network drive behind it, a request whose length word or
// subfunction does not fit, and a reply room that is missing or too small. A room of 4 fails
// because "SYS:" needs 5 bytes with its length byte.
TEST_F(EmulatedServerTest, DirectoryPathRejectsWithoutWriting) {
  struct Case {
    const char* what;
    std::vector<uint8_t> request;
    size_t room;
    size_t span_room;
    CompletionCode expected;
  } cases[] = {
      {"handle 0", {2, 0, 0x01, 0}, 256, 256, code::kBadDirectoryHandle},
      {"unmapped handle", {2, 0, 0x01, 9}, 256, 256, code::kBadDirectoryHandle},
      {"handle past Z", {2, 0, 0x01, 200}, 256, 256, code::kBadDirectoryHandle},
      {"subfunction 02h",
       {2, 0, 0x02, 6},
       256,
       256,
       code::kRequestNotUnderstood},
      {"no handle byte", {1, 0, 0x01}, 256, 256, code::kRequestNotUnderstood},
      {"length past buffer",
       {3, 0, 0x01, 6},
       256,
       256,
       code::kRequestNotUnderstood},
      {"empty request", {}, 256, 256, code::kRequestNotUnderstood},
      {"room past buffer",
       {2, 0, 0x01, 6},
       256,
       100,
       code::kRequestNotUnderstood},
      {"room too small", {2, 0, 0x01, 6}, 4, 4, code::kRequestNotUnderstood},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> reply = ReplyBuffer(c.room, c.span_room);
    // The whole buffer is compared afterwards, room word included, so even a partly written answer
    // would show.
    const std::vector<uint8_t> before = reply;
    EXPECT_EQ(server_->DirectoryServices(c.request, reply), c.expected)
        << c.what;
    EXPECT_EQ(reply, before) << c.what;
  }
}

// Byte order puts capitals first ("B.DAT" before "a.txt") and '.' before '_' ("a.txt" before
// "a_very_long_fi").
TEST_F(EmulatedServerTest, ScanGivesFilesInByteOrderAndSkipsDirectories) {
  temp_.MakeFile("sys/a.txt", "abc");
  temp_.MakeFile("sys/B.DAT", "12345");
  temp_.MakeFile("sys/odd:name", "x");
  temp_.MakeFile("sys/a_very_long_file_name.txt", "");
  // Cut to 14 bytes on a whole escape and a whole character.
  temp_.MakeFile("sys/cut_at_colon:x", "");
  // With its colon escaped, the name above is 16 bytes long, and byte 14 falls inside "%3A". This
  // one is 15 bytes, and byte 14 falls inside the three-byte euro sign. Both are cut back to 12
  // bytes.
  temp_.MakeFile("sys/cut_at_euro_\xE2\x82\xAC", "");
  temp_.MakeDir("sys/sub");
  temp_.MakeFile("sys/sub/inner.txt", "not at this level");
  temp_.MakeSymlink("a.txt", "sys/link");

  const ScanResult result = ScanAll(*server_, ScanRequest("SYS:/*"));
  EXPECT_EQ(result.end_code, code::kNoMoreEntries);
  EXPECT_FALSE(result.sequence_ffff_seen);
  // "users" and "sub" are directories; the link is a file of its own size.
  EXPECT_EQ(Names(result),
            (std::vector<std::string>{"B.DAT", "a.txt", "a_very_long_fi",
                                      "cut_at_colon", "cut_at_euro_", "link",
                                      "odd%3Aname"}));
  // In the order of the names above. The link's size is 5, the length of its target text "a.txt",
  // and not 3, the size of the file it points to.
  const uint64_t sizes[] = {5, 3, 0, 0, 0, 5, 1};
  // A fatal check, since the loop below uses the same index for both lists.
  ASSERT_EQ(result.entries.size(), std::size(sizes));
  for (size_t i = 0; i < result.entries.size(); ++i) {
    EXPECT_EQ(result.entries[i].size, sizes[i]) << result.entries[i].name;
    EXPECT_EQ(result.entries[i].attribute, kAttrArchive);
    EXPECT_EQ(result.entries[i].owner, geteuid());
  }
}

// Checks the raw offsets without Decode, so that a mistake made alike in Decode and in the server
// could not hide.
TEST_F(EmulatedServerTest, ScanReplyLayout) {
  temp_.MakeFile("sys/ONE.TXT", "hello");
  std::vector<uint8_t> reply = ReplyBuffer(200, 200);  // more room than needed
  ASSERT_EQ(Ask(ScanRequest("SYS:/*"), reply), code::kSuccess);
  EXPECT_FALSE(reply[2] == 0xFF && reply[3] == 0xFF);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&reply[4]), 14),
            std::string("ONE.TXT\0\0\0\0\0\0\0", 14));
  EXPECT_EQ(reply[18], kAttrArchive);
  EXPECT_EQ(HighFirst(reply, 20), 5u);
  EXPECT_EQ(HighFirst(reply, 32), geteuid());
  // Bytes that must have been set to zero rather than left at CDh. 36 to 39 are the high half of
  // the size, zero for a file of 5 bytes, and 96 is the last byte of the 95 that follow the room
  // word.
  for (size_t i :
       {19, 24, 25, 26, 27, 28, 29, 30, 31, 36, 37, 38, 39, 40, 96}) {
    EXPECT_EQ(reply[i], 0) << "offset " << i;
  }
  EXPECT_EQ(reply[97], 0xCD);  // 2 + 95 bytes written, no more
}

// The end of a scan is told by the code alone: the reply keeps every byte it had.
TEST_F(EmulatedServerTest, EmptyDirectoryEndsAtTheFirstCall) {
  std::vector<uint8_t> reply = ReplyBuffer(95, 95);
  const std::vector<uint8_t> before = reply;
  EXPECT_EQ(Ask(ScanRequest("DATA:/*"), reply), code::kNoMoreEntries);
  EXPECT_EQ(reply, before);
  // Only a directory in it: the same.
  EXPECT_EQ(Ask(ScanRequest("SYS:USERS/*"), reply), code::kNoMoreEntries);
}

// User 70000 does not fit in 16 bits (it is 11170h), so it shows that all four bytes of the owner
// field are filled.
TEST_F(EmulatedServerTest, OwnersAreUserIds) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files other owners";
  temp_.MakeFile("sys/ann.txt", "1");
  temp_.MakeFile("sys/bob.txt", "22");
  temp_.MakeSymlink("ann.txt", "sys/link");
  ASSERT_EQ(chown(temp_.Path("sys/ann.txt").c_str(), 1001, 100), 0);
  ASSERT_EQ(chown(temp_.Path("sys/bob.txt").c_str(), 70000, 100), 0);
  // lchown changes the link itself. The link and its target get different owners, so a scan that
  // followed the link would answer 1001 instead of 1002.
  ASSERT_EQ(lchown(temp_.Path("sys/link").c_str(), 1002, 100), 0);

  const ScanResult result = ScanAll(*server_, ScanRequest("SYS:/*"));
  ASSERT_EQ(Names(result),
            (std::vector<std::string>{"ann.txt", "bob.txt", "link"}));
  EXPECT_EQ(result.entries[0].owner, 1001u);
  EXPECT_EQ(result.entries[1].owner, 70000u);
  EXPECT_EQ(result.entries[2].owner, 1002u);
}

// A path with a volume name stands by itself, so handle 0 will do; one without starts at the
// directory of the handle's drive, which for handle 7 is users/joe. The last part is the pattern,
// and a path that ends without one, such as "SYS:" or "SYS:Docs/..", is invalid. Directory names
// and patterns match in either case, and "%3A" in a path finds the colon in the host's name.
TEST_F(EmulatedServerTest, ScanPathForms) {
  temp_.MakeDir("sys/Docs");
  temp_.MakeFile("sys/Docs/one.txt", "1");
  temp_.MakeFile("sys/Docs/two.doc", "2");
  temp_.MakeFile("sys/users/joe/mine.txt", "3");
  temp_.MakeDir("sys/we:ird");
  temp_.MakeFile("sys/we:ird/inside", "4");
  const std::vector<std::string> both = {"one.txt", "two.doc"};

  struct Case {
    std::string path;
    uint8_t handle;
    CompletionCode expected_code;  // the code that ends the scan
    std::vector<std::string> names;
  } cases[] = {
      {"SYS:Docs/*", 6, code::kNoMoreEntries, both},
      {"sys:docs/*", 6, code::kNoMoreEntries, both},
      {"SYS:\\Docs\\*.TXT", 6, code::kNoMoreEntries, {"one.txt"}},
      {"SYS:/Docs/t?o.*", 6, code::kNoMoreEntries, {"two.doc"}},
      {"SYS:Docs/*.*", 0, code::kNoMoreEntries,
       both},  // a volume: no handle needed
      {"SYS:we%3Aird/*", 6, code::kNoMoreEntries, {"inside"}},
      {"SYS:users/joe/../../Docs/./*", 6, code::kNoMoreEntries, both},
      {"Docs/*", 6, code::kNoMoreEntries, both},
      {"*", 7, code::kNoMoreEntries, {"mine.txt"}},
      {"../*",
       7,
       code::kNoMoreEntries,
       {"mine.txt"}},  // not above the drive root
      {"Docs/*", 0, code::kBadDirectoryHandle, {}},
      {"Docs/*", 9, code::kBadDirectoryHandle, {}},
      {"NOPE:/*", 6, code::kVolumeDoesNotExist, {}},
      {":/*", 6, code::kVolumeDoesNotExist, {}},
      {"SYS:missing/*", 6, code::kInvalidPath, {}},
      {"SYS:Docs/one.txt/*", 6, code::kInvalidPath, {}},
      {"SYS:", 6, code::kInvalidPath, {}},
      {"SYS:Docs/..", 6, code::kInvalidPath, {}},
      {"", 6, code::kInvalidPath, {}},
  };
  // The code and the names are both checked, since an empty directory and a wrong path both give
  // no names and differ only in the code.
  for (const Case& c : cases) {
    const ScanResult result = ScanAll(*server_, ScanRequest(c.path, c.handle));
    EXPECT_EQ(result.end_code, c.expected_code) << c.path;
    EXPECT_EQ(Names(result), c.names) << c.path;
  }
}

TEST_F(EmulatedServerTest, MalformedScanRequestsAreAnsweredWithoutWriting) {
  const std::vector<uint8_t> good = ScanRequest("SYS:/*");
  // Changes one byte of a good request, so that each case differs from an accepted one in that
  // byte alone. Offsets include the length word: 2 is the subfunction and 7 the path length.
  auto with = [&](size_t offset, uint8_t value) {
    std::vector<uint8_t> request = good;
    request[offset] = value;
    return request;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> request;
    size_t room;
    size_t span_room;
    CompletionCode expected;
  } cases[] = {
      {"length word past buffer", with(0, static_cast<uint8_t>(good[0] + 1)),
       95, 95, code::kRequestNotUnderstood},
      {"length word FFFFh", with(1, 0xFF), 95, 95, code::kRequestNotUnderstood},
      {"path length past request", with(7, static_cast<uint8_t>(good[7] + 1)),
       95, 95, code::kInvalidPath},
      {"path length 255", with(7, 255), 95, 95, code::kInvalidPath},
      {"fixed part cut short",
       {5, 0, 0x0F, 0xFF, 0xFF, 6, 0},
       95,
       95,
       code::kRequestNotUnderstood},
      {"unknown subfunction", with(2, 0x10), 95, 95,
       code::kRequestNotUnderstood},
      {"subfunction 00h", with(2, 0x00), 95, 95, code::kRequestNotUnderstood},
      {"zero length word", {0, 0}, 95, 95, code::kRequestNotUnderstood},
      {"empty request", {}, 95, 95, code::kRequestNotUnderstood},
      {"reply room 94", good, 94, 94, code::kRequestNotUnderstood},
      {"reply room past buffer", good, 95, 94, code::kRequestNotUnderstood},
      {"reply of one byte", good, 0, 0, code::kRequestNotUnderstood},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> reply = ReplyBuffer(c.room, c.span_room);
    // ReplyBuffer makes at least the two bytes of the room word, so a buffer too short even for
    // that has to be cut afterwards. The string_view makes the comparison one of text and not of
    // pointers.
    if (std::string_view(c.what) == "reply of one byte") reply.resize(1);
    const std::vector<uint8_t> before = reply;
    EXPECT_EQ(Ask(c.request, reply), c.expected) << c.what;
    EXPECT_EQ(reply, before) << c.what;
  }
}

TEST_F(EmulatedServerTest, UnreadableDirectories) {
  // A link is never followed, not even one that would never end in a
  // directory: the path names no directory.
  temp_.MakeSymlink("loop", "sys/loop");
  // Following the link would fail with ELOOP, which ListingErrorCode turns into kDirectoryIoError.
  // The answer kInvalidPath therefore shows that the link was not followed.
  std::vector<uint8_t> reply = ReplyBuffer(95, 95);
  EXPECT_EQ(Ask(ScanRequest("SYS:loop/*"), reply), code::kInvalidPath);

  temp_.MakeDir("sys/locked");
  temp_.MakeFile("sys/locked/secret", "s");
  ASSERT_EQ(chmod(temp_.Path("sys/locked").c_str(), 0), 0);
  if (geteuid() == 0) {
    // Root reads any directory: ask as an ordinary user instead.
    ASSERT_EQ(chmod(temp_.path().c_str(), 0755), 0);
    // The temporary directory was opened to other users just above, so that this user can get as
    // far as sys/locked and the refusal comes from there. The change ends with the block, and the
    // chmod after it runs as root again.
    EffectiveUser nobody(65534);
    ASSERT_TRUE(nobody.ok());
    EXPECT_EQ(Ask(ScanRequest("SYS:locked/*"), reply), code::kAccessDenied);
  } else {
    EXPECT_EQ(Ask(ScanRequest("SYS:locked/*"), reply), code::kAccessDenied);
  }
  // Gives the directory its permissions back, so that an ordinary user can list it and delete what
  // is in it afterwards.
  ASSERT_EQ(chmod(temp_.Path("sys/locked").c_str(), 0755), 0);
}

// Only a missing path and a denied one have codes of their own. Other errors, even running out of
// file descriptors (EMFILE), become an I/O error, so that a passing trouble of the host is not
// reported as a wrong path.
TEST(ListingErrorCodeTest, Errnos) {
  struct Case {
    int error;
    CompletionCode expected;
  } cases[] = {
      {0, code::kSuccess},
      {ENOENT, code::kInvalidPath},
      {ENOTDIR, code::kInvalidPath},
      {EACCES, code::kAccessDenied},
      {EPERM, code::kAccessDenied},
      {EIO, code::kDirectoryIoError},
      {ELOOP, code::kDirectoryIoError},
      {EMFILE, code::kDirectoryIoError},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ListingErrorCode(c.error), c.expected) << c.error;
  }
}

// The time a file's stamp is made of: its birth, else its last change.
int64_t StampTimeNs(const std::string& path) {
  struct statx sx;
  // EXPECT and not ASSERT, here and in InodeOf: the fatal form returns without a value, which only
  // a void function can do.
  EXPECT_EQ(statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW,
                  STATX_BASIC_STATS | STATX_BTIME, &sx),
            0)
      << path;
  // Not every file system records a birth time. The mask in the answer says whether it was filled
  // in; the request for it alone does not.
  const statx_timestamp& t =
      (sx.stx_mask & STATX_BTIME) != 0 ? sx.stx_btime : sx.stx_ctime;
  return t.tv_sec * 1000000000 + t.tv_nsec;
}

// lstat, so that a symbolic link gives its own inode and not its target's.
ino_t InodeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// The scan of sys/a comes first, so a/x is the first name met and the file belongs to it from then
// on. Both names in sys/b are then left out, and a second scan of sys/a still shows x: what was
// counted outlives the scan that counted it.
TEST_F(EmulatedServerTest, AFileWithSeveralNamesIsShownAtTheFirstOnly) {
  temp_.MakeDir("sys/a");
  temp_.MakeDir("sys/b");
  temp_.MakeFile("sys/a/x", "12345");
  for (const char* name : {"sys/b/x", "sys/b/y"}) {
    ASSERT_EQ(link(temp_.Path("sys/a/x").c_str(), temp_.Path(name).c_str()), 0);
  }
  EXPECT_EQ(Names(ScanAll(*server_, ScanRequest("SYS:a/*"))),
            std::vector<std::string>{"x"});
  // The same name in another directory is another name.
  EXPECT_EQ(Names(ScanAll(*server_, ScanRequest("SYS:b/*"))),
            std::vector<std::string>{});
  EXPECT_EQ(Names(ScanAll(*server_, ScanRequest("SYS:a/*"))),
            std::vector<std::string>{"x"});
}

// A counted file and its names are deleted, and a new file with two names
// takes its inode (file systems such as ext4 give a freed inode out again
// at once): the new file is counted at its first name.
TEST_F(EmulatedServerTest, ANewFileInACountedFilesInodeIsShown) {
  temp_.MakeDir("sys/a");
  temp_.MakeDir("sys/z");
  const std::string old_file = temp_.Path("sys/a/x");
  temp_.MakeFile("sys/a/x", "12345");
  // The second name makes this a file that has to be remembered once it is shown, which is what
  // the new file in its inode could be mistaken for.
  ASSERT_EQ(link(old_file.c_str(), temp_.Path("sys/a/y").c_str()), 0);
  EXPECT_EQ(Names(ScanAll(*server_, ScanRequest("SYS:a/*"))),
            std::vector<std::string>{"x"});
  const ino_t inode = InodeOf(old_file);
  // The clock the file system stamps files with must have moved on, as it
  // has for any file made later than a moment after the first.
  const int64_t old_time = StampTimeNs(old_file);
  // File systems stamp files from a clock that moves in steps, so a file made at once could get
  // the old file's time along with its inode. Probe files are made and deleted until one shows a
  // new time, with a bound in case the clock stands still.
  for (int tries = 0; tries < 100000; ++tries) {
    temp_.MakeFile("sys/probe");
    const int64_t now = StampTimeNs(temp_.Path("sys/probe"));
    ASSERT_EQ(unlink(temp_.Path("sys/probe").c_str()), 0);
    if (now != old_time) break;
  }
  // The inode is freed only when the last name is gone, so both have to be deleted.
  ASSERT_EQ(unlink(old_file.c_str()), 0);
  ASSERT_EQ(unlink(temp_.Path("sys/a/y").c_str()), 0);
  // New files until one has the freed inode (other processes free and take
  // inodes too); its second name comes after it in byte order.
  std::vector<std::string> expected;
  std::string reused;
  // Files that got another inode are left in place, so that they hold it and the next file has to
  // take a different one. They belong to the expected names too. Counting from 100 keeps the names
  // at equal length, so the order of making them is their byte order.
  for (int i = 0; i < 30 && reused.empty(); ++i) {
    const std::string name = "c" + std::to_string(100 + i);
    temp_.MakeFile("sys/z/" + name, "1234567");
    expected.push_back(name);
    if (InodeOf(temp_.Path("sys/z/" + name)) == inode) reused = name;
  }
  // Without a reused inode there is nothing to test, and that is up to the file system and the
  // other processes.
  if (reused.empty()) GTEST_SKIP() << "no new file got the freed inode here";
  ASSERT_EQ(link(temp_.Path("sys/z/" + reused).c_str(),
                 temp_.Path("sys/z/link").c_str()),
            0);
  // "link" is not expected: it sorts after the "c" names and is the second name of the reused
  // file.
  EXPECT_EQ(Names(ScanAll(*server_, ScanRequest("SYS:z/*"))), expected);
}

TEST_F(EmulatedServerTest, OneListingPerScan) {
  temp_.MakeFile("sys/f1", "1");
  temp_.MakeFile("sys/f2", "2");
  std::vector<uint8_t> request = ScanRequest("SYS:/*");
  std::vector<uint8_t> reply = ReplyBuffer(95, 95);
  ASSERT_EQ(Ask(request, reply), code::kSuccess);
  // The scan started: files created now belong to the next scan only.
  temp_.MakeFile("sys/f3", "3");
  // Goes on with the scan already begun: the request now carries the number of f1, so ScanAll
  // collects only what comes after it.
  request[3] = reply[2];
  request[4] = reply[3];
  const ScanResult rest = ScanAll(*server_, request);
  // f3 is missing here because the listing was made at the first call. The scan below starts after
  // this one has ended, so it lists the directory again and finds all three.
  EXPECT_EQ(Names(rest), std::vector<std::string>{"f2"});
  EXPECT_EQ(Names(ScanAll(*server_, ScanRequest("SYS:/*"))),
            (std::vector<std::string>{"f1", "f2", "f3"}));
}

TEST_F(EmulatedServerTest, TakesTheCachedListingAndDropsItAtTheEnd) {
  temp_.MakeFile("sys/f1", "1");
  struct stat st;
  ASSERT_EQ(stat(SysDir().c_str(), &st), 0);
  // Put in place before f2 is made. A scan that shows only f1 must have used this listing instead
  // of reading the directory.
  listings_.Keep(testing::ListHostPath(SysDir(), st.st_dev));
  temp_.MakeFile("sys/f2", "2");  // not in the cached listing

  std::vector<uint8_t> request = ScanRequest("SYS:/*");
  EXPECT_EQ(Names(ScanAll(*server_, request)), std::vector<std::string>{"f1"});
  // Reaching the end of the scan dropped the listing, so that a later scan sees the directory as
  // it then is.
  EXPECT_EQ(listings_.Kept(SysDir()), nullptr);

  // Without a cached listing the server lists and leaves it for the DOS side
  // until its scan ends.
  std::vector<uint8_t> reply = ReplyBuffer(95, 95);
  ASSERT_EQ(Ask(request, reply), code::kSuccess);
  const auto listed = listings_.Kept(SysDir());
  ASSERT_NE(listed, nullptr);
  // The listing holds directories as well, although the scan leaves them out: the choice is made
  // per entry and not when the directory is read.
  EXPECT_EQ(listed->entries.size(), 3u);  // f1, f2, users
}

// Both sides work on listings_, and F:\DOCS and SYS:DOCS lead to the same host directory. The scan
// has to find the listing of the DOS search although the two paths are written differently.
TEST_F(EmulatedServerTest, SharesTheDosSearchListing) {
  temp_.MakeDir("sys/Docs");
  temp_.MakeFile("sys/Docs/one.txt", "1");
  HostDos dos(*map_, listings_, "");
  std::string name;
  ASSERT_EQ(dos.FindFirst("F:\\DOCS\\*.*", kAttrDirectory, name),
            DosError::kNone);
  EXPECT_EQ(name, "one.txt");
  temp_.MakeFile("sys/Docs/two.txt", "2");  // after the listing both share

  EXPECT_EQ(Names(ScanAll(*server_, ScanRequest("SYS:DOCS/*"))),
            std::vector<std::string>{"one.txt"});
  // The server drops the listing at the end of its scan even though the DOS search made it, so the
  // next scan reads the directory anew and finds two.txt.
  EXPECT_EQ(listings_.Kept(SysDir() + "/Docs"), nullptr);
  EXPECT_EQ(Names(ScanAll(*server_, ScanRequest("SYS:DOCS/*"))),
            (std::vector<std::string>{"one.txt", "two.txt"}));
}

TEST_F(EmulatedServerTest, SearchAttributesSelectHiddenAndSystemFiles) {
  // None of these names exist on disk; the scan takes them and their attributes from the kept
  // listing. The bits are those of DOS: 01h read-only, 02h hidden, 04h system, 10h directory, 20h
  // archive. M is both system and directory.
  auto listing = [&] {
    auto made = std::make_shared<HostListing>();
    made->host_dir = SysDir();
    // Kept as a listing of this very directory: the server checks that.
    made->identity = testing::ListHostPath(SysDir(), 0)->identity;
    const std::pair<const char*, uint8_t> entries[] = {
        {"D", 0x10}, {"H", 0x22}, {"M", 0x14},
        {"N", 0x20}, {"R", 0x21}, {"S", 0x24}};
    for (const auto& [name, attribute] : entries) {
      made->Add(name).attribute = attribute;
    }
    return made;
  };
  // Hidden and system files come only when their bit is asked for, while a read-only file (R)
  // needs no asking. 16h asks for hidden, system and directories, and D and M still stay out.
  struct Case {
    uint8_t attributes;
    std::vector<std::string> names;
  } cases[] = {
      {0x00, {"N", "R"}},
      {0x02, {"H", "N", "R"}},
      {0x04, {"N", "R", "S"}},
      {0x16, {"H", "N", "R", "S"}},  // directories never come
  };
  for (const Case& c : cases) {
    // A fresh listing for each case, since the end of a scan drops the one it used.
    listings_.Keep(listing());
    const ScanResult result =
        ScanAll(*server_, ScanRequest("SYS:/*", 6, c.attributes));
    EXPECT_EQ(Names(result), c.names) << int{c.attributes};
  }
}

TEST_F(EmulatedServerTest, SequenceNumbersFromElsewhereAreFoundAgain) {
  for (const char* name : {"f1", "f2", "f3", "f4"})
    temp_.MakeFile(std::string("sys/") + name);
  const std::vector<uint8_t> start = ScanRequest("SYS:/*");
  std::vector<uint8_t> reply = ReplyBuffer(95, 95);

  // The sequence bytes of each entry, from one whole scan.
  std::vector<std::pair<uint8_t, uint8_t>> sequences;
  std::vector<uint8_t> request = start;
  // Runs until the code is no longer kSuccess, so sequences[i] holds the number that came with the
  // file f(i+1).
  while (Ask(request, reply) == code::kSuccess) {
    sequences.emplace_back(reply[2], reply[3]);
    request[3] = reply[2];
    request[4] = reply[3];
  }
  ASSERT_EQ(sequences.size(), 4u);

  // Another scan in between, then the first one goes on after f1.
  request = start;
  ASSERT_EQ(Ask(request, reply), code::kSuccess);
  ASSERT_EQ(Decode(reply).name, "f1");
  EXPECT_EQ(Ask(ScanRequest("DATA:/*"), reply), code::kNoMoreEntries);
  // A sequence number stands for the entry it came with, and the answer is the entry after it: the
  // number of f1 gives f2. This must still hold after a scan of another directory has come in
  // between.
  request[3] = sequences[0].first;
  request[4] = sequences[0].second;
  ASSERT_EQ(Ask(request, reply), code::kSuccess);
  EXPECT_EQ(Decode(reply).name, "f2");

  // A number of an earlier entry of the same scan steps back.
  request[3] = sequences[2].first;
  request[4] = sequences[2].second;
  ASSERT_EQ(Ask(request, reply), code::kSuccess);
  EXPECT_EQ(Decode(reply).name, "f4");
  // From f4 back to the number of f1: the server has to look the number up and cannot simply go on
  // from where it last stood.
  request[3] = sequences[0].first;
  request[4] = sequences[0].second;
  ASSERT_EQ(Ask(request, reply), code::kSuccess);
  EXPECT_EQ(Decode(reply).name, "f2");

  // FFFFh starts again.
  ASSERT_EQ(Ask(start, reply), code::kSuccess);
  EXPECT_EQ(Decode(reply).name, "f1");
}

// A sequence number has two bytes, and FFFFh is taken by the start of a scan, so 70000 files
// cannot each have a number of their own. The scan must get past the point where numbers come
// round again without repeating or losing a file.
TEST_F(EmulatedServerTest, SeventyThousandFilesEachOnce) {
  constexpr int kFiles = 70000;
  temp_.MakeDir("sys/many");
  const std::string dir = temp_.Path("sys/many");
  const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir_fd, 0);
  char name[16];
  for (int i = 0; i < kFiles; ++i) {
    // Five digits with leading zeros make byte order the same as counting order, which the checks
    // of the first and last name rely on.
    std::snprintf(name, sizeof name, "f%05d", i);
    const int fd = openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << name;
    close(fd);
  }
  close(dir_fd);

  // The default limit of 1000 entries would end this scan as a failure.
  const ScanResult result =
      ScanAll(*server_, ScanRequest("SYS:many/*"), kFiles + 10);
  EXPECT_EQ(result.end_code, code::kNoMoreEntries);
  EXPECT_FALSE(result.sequence_ffff_seen);
  ASSERT_EQ(result.entries.size(), static_cast<size_t>(kFiles));
  std::unordered_set<std::string> seen;
  for (const ScanEntry& entry : result.entries) {
    // insert gives false for a name already in the set. Together with the exact count above, that
    // means each file came once.
    EXPECT_TRUE(seen.insert(entry.name).second) << "twice: " << entry.name;
  }
  EXPECT_EQ(result.entries.front().name, "f00000");
  EXPECT_EQ(result.entries.back().name, "f69999");
}

TEST_F(EmulatedServerTest, SparseFileOfFiveGiB) {
  const int fd = open(temp_.Path("sys/big").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // Sets the size without writing any data, so the file takes next to no space on a file system
  // with sparse files.
  ASSERT_EQ(ftruncate(fd, 5368709120LL), 0);
  close(fd);
  std::vector<uint8_t> reply = ReplyBuffer(95, 95);
  ASSERT_EQ(Ask(ScanRequest("SYS:/*"), reply), code::kSuccess);
  // 5 GiB is 1 * 2^32 + 40000000h, so the low half at offset 20 is 40 00 00 00 (hex) and the high
  // half at offset 36 is 00 00 00 01.
  EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 20, reply.begin() + 24),
            (std::vector<uint8_t>{0x40, 0x00, 0x00, 0x00}));
  EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 36, reply.begin() + 40),
            (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x01}));
  EXPECT_EQ(Decode(reply).size, 5368709120ull);
}

// Get Bindery Object Name as the program asks: 300-byte work areas with
// blanks after their meaningful part.
struct NameAnswer {
  CompletionCode code = CompletionCode::kSuccess;
  std::vector<uint8_t> reply;
};

// The default room of 54 is the exact size of the reply: 4 bytes of ID, 2 of object type and 48 of
// name.
NameAnswer AskName(NetWareShell& server, uint32_t id, size_t room = 54) {
  std::vector<uint8_t> request(300, ' ');
  // The length word counts the subfunction and the four bytes of the ID. It alone marks the end of
  // the request, and the blanks after it must not matter. The ID goes high byte first: 1001 is
  // sent as 00 00 03 E9 (hex).
  request[0] = 5;
  request[1] = 0;
  request[2] = 0x36;
  for (int i = 0; i < 4; ++i)
    request[3 + i] = static_cast<uint8_t>(id >> (24 - 8 * i));
  NameAnswer answer;
  answer.reply.assign(300, ' ');
  answer.reply[0] = static_cast<uint8_t>(room);
  answer.reply[1] = 0;
  answer.code = server.ServerServices(request, answer.reply);
  return answer;
}

TEST_F(EmulatedServerTest, ObjectNamesFromABinderyFile) {
  // One name longer than the field, which is cut to 48 bytes, and one that fills it exactly.
  // Neither leaves a NUL at the end, so a reader has to stop at the width.
  const std::string long_name(60, 'L');
  const std::string exact_name(48, 'E');
  temp_.MakeFile("passwd", "joe:x:1001:100::/:\n" + long_name +
                               ":x:1002:1::/:\n" + exact_name +
                               ":x:1003:1::/:\n" + "tab\tuser:x:1004:1::/:\n");
  auto server = MakeServer(temp_.Path("passwd"));

  struct Case {
    uint32_t id;
    CompletionCode code;
    std::string field;  // the 48 bytes at offset 8
  } cases[] = {
      {1001, code::kSuccess, "joe" + std::string(45, '\0')},
      {1002, code::kSuccess, long_name.substr(0, 48)},
      {1003, code::kSuccess, exact_name},
      {1004, code::kSuccess, "tab%09user" + std::string(38, '\0')},
      {0x80000001u, code::kNoSuchObject, ""},
      {0, code::kNoSuchObject, ""},  // the file replaces the system's users
  };
  for (const Case& c : cases) {
    const NameAnswer answer = AskName(*server, c.id);
    ASSERT_EQ(answer.code, c.code) << c.id;
    if (c.code != code::kSuccess) {
      // The buffer was all blanks after its room word, 300 - 2 = 298 of them, so the full count
      // means nothing was written.
      EXPECT_EQ(std::count(answer.reply.begin() + 2, answer.reply.end(), ' '),
                298)
          << "reply written";
      continue;
    }
    // The ID comes back at offset 2, the object type 0001h (a user) follows at 6, high byte first,
    // and the name fills 8 to 55.
    EXPECT_EQ(HighFirst(answer.reply, 2), c.id);
    EXPECT_EQ(answer.reply[6], 0x00);
    EXPECT_EQ(answer.reply[7], 0x01);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&answer.reply[8]), 48),
              c.field);
    EXPECT_EQ(answer.reply[56], ' ');  // nothing after the name field
  }
}

// Uses the fixture's server, which knows user 0 as root, unlike the one with the file above. The
// five bytes compared include the NUL after the name. The second ID relies on the machine having
// no user with that number.
TEST_F(EmulatedServerTest, ObjectNamesFromTheSystem) {
  const NameAnswer root = AskName(*server_, 0);
  ASSERT_EQ(root.code, code::kSuccess);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&root.reply[8]), 5),
            std::string("root\0", 5));
  EXPECT_EQ(AskName(*server_, 4000000000u).code, code::kNoSuchObject);
}

TEST_F(EmulatedServerTest, ScannedOwnerNamedThroughTheBindery) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file another owner";
  temp_.MakeFile("passwd", "ann:x:1001:100::/:\n");
  temp_.MakeFile("sys/report.txt", "r");
  ASSERT_EQ(chown(temp_.Path("sys/report.txt").c_str(), 1001, 100), 0);
  auto server = MakeServer(temp_.Path("passwd"));

  std::vector<uint8_t> reply = ReplyBuffer(95, 95);
  ASSERT_EQ(server->ServerServices(ScanRequest("SYS:/*"), reply),
            code::kSuccess);
  // The owner's four bytes go from the scan reply into the name request as they are. Both hold the
  // number high byte first, so a caller can pass them on without decoding.
  std::vector<uint8_t> request = {5,         0,         0x36,     reply[32],
                                  reply[33], reply[34], reply[35]};
  std::vector<uint8_t> name_reply = ReplyBuffer(54, 54);
  ASSERT_EQ(server->ServerServices(request, name_reply), code::kSuccess);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&name_reply[8]), 4),
            std::string("ann\0", 4));
}

// Each case is one step away from a good request: a body of 4 bytes where 5 are needed, a length
// one more than the buffer holds, a room one byte short, a room one byte larger than the buffer,
// and the next subfunction number. User 0 is asked for, so a request let through by mistake would
// find a name and change the reply.
TEST_F(EmulatedServerTest, MalformedObjectNameRequests) {
  struct Case {
    const char* what;
    std::vector<uint8_t> request;
    size_t room;
    size_t span_room;
  } cases[] = {
      {"ID cut short", {4, 0, 0x36, 0, 0, 0}, 54, 54},
      {"length past buffer", {6, 0, 0x36, 0, 0, 0, 0}, 54, 54},
      {"reply room 53", {5, 0, 0x36, 0, 0, 0, 0}, 53, 53},
      {"reply room past buffer", {5, 0, 0x36, 0, 0, 0, 0}, 54, 53},
      {"subfunction 37h", {5, 0, 0x37, 0, 0, 0, 0}, 54, 54},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> reply = ReplyBuffer(c.room, c.span_room);
    const std::vector<uint8_t> before = reply;
    EXPECT_EQ(server_->ServerServices(c.request, reply),
              code::kRequestNotUnderstood)
        << c.what;
    EXPECT_EQ(reply, before) << c.what;
  }
}

}  // namespace
}  // namespace plenzor::platform
