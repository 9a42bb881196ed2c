/*
 * Runs the gateway against a recording shell that gives preset answers and keeps what it was sent.
 * Both sides are checked: the widened values the caller gets, and the drive number and request
 * bytes that reached the shell.
 */
#include "netware/shell_gateway.h"

#include <gtest/gtest.h>

#include "testing/recording_shell.h"

namespace plenzor::netware {
namespace {

using testing::RecordingShell;

TEST(ShellGatewayTest, DirHandleWidensEachByte) {
  RecordingShell shell;
  shell.handle_answer = 0xFE;
  shell.flags_answer = 0x81;
  ShellGateway gateway(shell);
  // Starting at AAAAh shows that the whole word is written: setting only the low byte would leave
  // AAFEh.
  uint16_t handle = 0xAAAA;
  uint16_t flags = 0xAAAA;
  gateway.GetDirHandle(5, handle, flags);
  EXPECT_EQ(handle, 0x00FE);
  EXPECT_EQ(flags, 0x0081);
  ASSERT_EQ(shell.handle_drives.size(), 1u);
  EXPECT_EQ(shell.handle_drives[0], 5);
}

TEST(ShellGatewayTest, RequestsPassBuffersAndWidenTheCode) {
  RecordingShell shell;
  // The answer holds the reply offset to write at, the bytes to put there and the completion code.
  shell.answer = {2, {0x11, 0x22}, 0xFF};
  ShellGateway gateway(shell);
  const std::array<uint8_t, 3> request = {1, 0, 0x0F};
  std::array<uint8_t, 6> reply = {4, 0, 0, 0, 0, 0};

  uint16_t code = 0;
  gateway.ServerRequest(request, reply, code);
  EXPECT_EQ(code, 0x00FF);  // not sign-extended
  EXPECT_EQ(reply[2], 0x11);
  EXPECT_EQ(reply[3], 0x22);

  shell.answer.code = 0x9B;
  gateway.DirectoryRequest(request, reply, code);
  EXPECT_EQ(code, 0x009B);

  ASSERT_EQ(shell.requests.size(), 2u);
  for (const auto& sent : shell.requests) {
    EXPECT_EQ(sent, std::vector<uint8_t>(request.begin(), request.end()));
  }
  EXPECT_EQ(shell.last_reply_size, reply.size());
}

}  // namespace
}  // namespace plenzor::netware
