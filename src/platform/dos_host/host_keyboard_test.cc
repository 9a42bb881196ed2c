// The keyboard on a pseudo-terminal: keys typed ahead wait in the
// terminal's own queue until they are taken, so those not taken are never
// held by the program, whatever right it has to give keys back.
#include "platform/dos_host/host_keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "platform/key_split.h"
#include "platform/linux/unique_fd.h"

namespace plenzor::platform {
namespace {

TEST(HostKeyboardTest, KeysNotTakenStayInTheTerminalsQueue) {
  UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(master.valid());
  ASSERT_EQ(grantpt(master.get()), 0);
  ASSERT_EQ(unlockpt(master.get()), 0);
  UniqueFd slave(open(ptsname(master.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(slave.valid());
  const std::string typed = "ab\x1b[A";
  ASSERT_EQ(write(master.get(), typed.data(), typed.size()),
            static_cast<ssize_t>(typed.size()));
  const auto queued = [&] {
    int n = -1;
    return ioctl(slave.get(), FIONREAD, &n) == 0 ? n : -1;
  };
  HostKeyboard keyboard(slave.get());
  keyboard.Enable();
  EXPECT_EQ(queued(), 5);  // watched, not read
  ASSERT_TRUE(keyboard.KeyWaiting());
  EXPECT_EQ(keyboard.ReadKey(), 'a');
  EXPECT_EQ(queued(), 4);
  ASSERT_TRUE(keyboard.KeyWaiting());  // the next at once: one key per file
  EXPECT_EQ(keyboard.ReadKey(), 'b');
  EXPECT_EQ(queued(), 3);
  keyboard.Restore();
  EXPECT_EQ(queued(), 3);  // the arrow, never read
}

}  // namespace
}  // namespace plenzor::platform
