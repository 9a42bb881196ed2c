/*
 * Checks the exact bytes that the two handle calls send, and what they hand back, against a shell
 * that records requests and gives a scripted answer.
 */
#include "netware/directory_handle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/recording_shell.h"

namespace plenzor::netware {
namespace {

using testing::RecordingShell;

TEST(DirectoryHandleTest, AllocateSendsTheSourceTheDriveAndThePath) {
  RecordingShell shell;
  shell.answer = {2, {0x2A, 0xFF}, 0};
  ShellGateway gateway(shell);
  uint8_t handle = 0;
  // Starts nonzero, so the 0 expected below must have been written by the call.
  uint16_t CCode = 0xAA;
  AllocTempDirHandle(gateway, 6, 'F', "SYS:A/B", handle, CCode);
  EXPECT_EQ(CCode, 0);
  EXPECT_EQ(handle, 0x2A);
  ASSERT_EQ(shell.requests.size(), 1u);
  // The length word is 11: four fixed bytes and the seven of the path.
  EXPECT_EQ(shell.requests[0],
            (std::vector<uint8_t>{11, 0, 0x13, 6, 'F', 7, 'S', 'Y', 'S', ':',
                                  'A', '/', 'B'}));
  EXPECT_EQ(shell.replies_before[0][0], 2);  // room for handle and rights
}

TEST(DirectoryHandleTest, AFailedAllocateLeavesTheHandle) {
  RecordingShell shell;
  // The failing answer still carries a handle byte, so the 7 expected below shows that CCode
  // decides, not the reply's content.
  shell.answer = {2, {0x2A}, 0x9C};
  ShellGateway gateway(shell);
  uint8_t handle = 7;
  uint16_t CCode = 0;
  AllocTempDirHandle(gateway, 6, 'F', "SYS:GONE", handle, CCode);
  EXPECT_EQ(CCode, 0x9C);
  EXPECT_EQ(handle, 7);
}

TEST(DirectoryHandleTest, DeallocateSendsTheHandle) {
  RecordingShell shell;
  ShellGateway gateway(shell);
  uint16_t CCode = 0xAA;
  DeallocDirHandle(gateway, 0x2A, CCode);
  EXPECT_EQ(CCode, 0);
  ASSERT_EQ(shell.requests.size(), 1u);
  // The body is two bytes, subfunction and handle, hence the leading 2.
  EXPECT_EQ(shell.requests[0], (std::vector<uint8_t>{2, 0, 0x14, 0x2A}));
}

}  // namespace
}  // namespace plenzor::netware
