/*
 * Follows GetVolumePath through its two shell calls, first the drive's handle and then the path
 * request built from it. A recording shell supplies the handle and the reply, and keeps the bytes
 * it was sent. The out-parameters start with marker values, which tells a value that was written
 * from one left alone.
 */
#include "netware/volume_path.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/recording_shell.h"

namespace plenzor::netware {
namespace {

using testing::RecordingShell;

// Reply bytes from offset 2: the length byte n, then the text.
std::vector<uint8_t> PathAnswer(uint8_t n, const std::string& text) {
  // n is stored as given and not taken from the text, so a test can make the two disagree.
  std::vector<uint8_t> bytes(1 + text.size());
  bytes[0] = n;
  std::copy(text.begin(), text.end(), bytes.begin() + 1);
  return bytes;
}

TEST(VolumePathTest, SendsTheRequestAndTakesTheFirstNBytes) {
  RecordingShell shell;
  shell.handle_answer = 6;
  shell.flags_answer = 1;
  // The shell wrote more text than n says; only n bytes count.
  shell.answer = {2, PathAnswer(4, "SYS:JUNK"), 0};
  ShellGateway gateway(shell);

  uint16_t handle = 0;
  std::string path = "old";
  uint16_t code = 0xAA;
  GetVolumePath(gateway, "F:", handle, path, code);

  ASSERT_EQ(shell.handle_drives, std::vector<uint8_t>{5});  // 'F' - 65
  EXPECT_EQ(handle, 6);
  ASSERT_EQ(shell.requests.size(), 1u);
  EXPECT_EQ(shell.requests[0], (std::vector<uint8_t>{2, 0, 0x01, 6}));
  // 258 is the 2-byte room word plus its room of 256: the length byte and up to 255 bytes of text.
  EXPECT_EQ(shell.last_reply_size, 258u);
  EXPECT_EQ(shell.replies_before[0][0], 0x00);  // room 256, low byte first
  EXPECT_EQ(shell.replies_before[0][1], 0x01);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(path, "SYS:");
}

// Both cases send the same 255 bytes of text and differ only in n. With 0 the old path must become
// empty although the call succeeded; with 255 the copy ends exactly at the last byte of the reply.
TEST(VolumePathTest, LengthBoundsOfThePath) {
  const std::string full(255, 'P');
  struct Case {
    uint8_t n;
    std::string expected;
  } cases[] = {{0, ""}, {255, full}};
  for (const Case& c : cases) {
    RecordingShell shell;
    shell.handle_answer = 1;
    shell.answer = {2, PathAnswer(c.n, full), 0};
    ShellGateway gateway(shell);
    uint16_t handle = 0;
    std::string path = "old";
    uint16_t code = 0xAA;
    GetVolumePath(gateway, "G", handle, path, code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(path, c.expected) << "n = " << int{c.n};
  }
}

TEST(VolumePathTest, FailureLeavesVolumePathAndGivesTheCode) {
  RecordingShell shell;
  shell.handle_answer = 0;
  shell.answer = {2, PathAnswer(4, "SYS:"), 0x9B};
  ShellGateway gateway(shell);
  // The handle is stored before the path request is made, so it changes to 0 even though that
  // request fails, while the path keeps its old text.
  uint16_t handle = 0xAA;
  std::string path = "unchanged";
  uint16_t code = 0;
  GetVolumePath(gateway, "C", handle, path, code);
  EXPECT_EQ(code, 0x9B);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(path, "unchanged");
  EXPECT_EQ(shell.handle_drives, std::vector<uint8_t>{2});
}

}  // namespace
}  // namespace plenzor::netware
