// The file scan with the host's own keyboard on a pseudo-terminal: a key
// typed there is waiting at the very next file, so Esc stops the scan at
// the first file counted after it could be read, and keys typed ahead of
// it are still taken one per file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/run_time_error.h"
#include "platform/dos_host/host_keyboard.h"
#include "platform/dos_wrapper.h"
#include "platform/linux/unique_fd.h"
#include "scan/file_scan.h"
#include "testing/scan_world.h"

namespace plenzor::scan {
namespace {

using platform::UniqueFd;

// Long enough for any machine; a run that passes never waits it out.
constexpr std::chrono::seconds kKeyLimit{20};

struct Pty {
  Pty() {
    master.Reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.valid() || grantpt(master.get()) != 0 ||
        unlockpt(master.get()) != 0) {
      return;
    }
    slave.Reset(open(ptsname(master.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
  }
  bool Type(const std::string& keys) const {
    return write(master.get(), keys.data(), keys.size()) ==
           static_cast<ssize_t>(keys.size());
  }
  // What waits in the terminal's input queue, read without waiting.
  std::string Queued() const {
    termios mode{};
    if (tcgetattr(slave.get(), &mode) != 0) return "?";
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    if (tcsetattr(slave.get(), TCSANOW, &mode) != 0) return "?";
    char left[64];
    const ssize_t n = read(slave.get(), left, sizeof left);
    return n > 0 ? std::string(left, static_cast<size_t>(n)) : "";
  }
  UniqueFd master;
  UniqueFd slave;
};

// The DOS of the scan world with the host keyboard in place of its own.
// Right after the poll that follows file `type_after`, the keys are typed
// and the poll waits until the keyboard has one waiting: no file is counted
// in between. Later polls first wait for a key too, so keys typed together
// need not arrive in one read. Keys typed before the keyboard is enabled
// (type_after -1) are never waited for: they must be there at once.
class TerminalKeyboard : public platform::DosWrapper {
 public:
  TerminalKeyboard(platform::Dos& inner, const Pty& pty, std::string keys,
                   int type_after)
      : DosWrapper(inner),
        pty_(pty),
        keys_(std::move(keys)),
        type_after_(type_after),
        keyboard_(pty.slave.get()) {
    if (type_after_ < 0) {
      EXPECT_TRUE(pty_.Type(keys_));
    }
    keyboard_.Enable();
    if (type_after_ == 0) TypeAndWait();
  }

  bool KeyWaiting() override {
    ++polls_;
    if (type_after_ >= 0 && polls_ > type_after_ && !gave_up_ &&
        !WaitForKey()) {
      ADD_FAILURE() << "no key waiting at poll " << polls_;
      gave_up_ = true;  // one wait out is enough to fail
    }
    const bool waiting = keyboard_.KeyWaiting();
    if (polls_ == type_after_) TypeAndWait();
    return waiting;
  }
  int ReadKey() override {
    const int key = keyboard_.ReadKey();
    taken.push_back(key);
    return key;
  }
  void Restore() { keyboard_.Restore(); }

  std::vector<int> taken;

 private:
  void TypeAndWait() {
    EXPECT_TRUE(pty_.Type(keys_));
    gave_up_ = !WaitForKey();
    EXPECT_FALSE(gave_up_) << "the key never came";
  }
  // Asks the keyboard as a file would until it has a key waiting, at most
  // kKeyLimit; false if none came.
  bool WaitForKey() {
    const auto limit = std::chrono::steady_clock::now() + kKeyLimit;
    while (!keyboard_.KeyWaiting()) {
      if (std::chrono::steady_clock::now() >= limit) return false;
      std::this_thread::yield();
    }
    return true;
  }

  const Pty& pty_;
  std::string keys_;
  int type_after_;
  int polls_ = 0;
  bool gave_up_ = false;
  platform::HostKeyboard keyboard_;
};

TEST(FileScanKeyboardTest, EscStopsAtTheFirstFileCountedAfterItIsReadable) {
  constexpr int kEsc = platform::kEscKey;
  constexpr int kArrow = platform::kExtendedKey;
  const struct {
    std::string keys;
    int type_after;  // files counted before the keys are typed, or -1
    int counted;     // files counted in all
    std::vector<int> taken;
    std::string left;  // given back to the terminal
  } cases[] = {
      {"\x1b", 3, 4, {kEsc}, ""},
      {"\x1b", 0, 1, {kEsc}, ""},         // typed before the first file
      {"a\x1b", -1, 2, {'a', kEsc}, ""},  // typed before the run
      {"ab\x1b", 1, 4, {'a', 'b', kEsc}, ""},
      {"\x1b[A\x1bOB\x1b", 2, 5, {kArrow, kArrow, kEsc}, ""},
      {"x\x1b"
       "cd\x1b[B",
       1,
       3,
       {'x', kEsc},
       "cd\x1b[B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    Pty pty;
    ASSERT_TRUE(pty.slave.valid());
    testing::ScanWorld w;
    std::vector<testing::ScanFile> files;
    for (int i = 0; i < 10; ++i) files.push_back({"F" + std::to_string(i), 1});
    w.shell.SetFiles("SYS:A/*", files);
    TerminalKeyboard keyboard(w.dos, pty, c.keys, c.type_after);
    ScanContext context(keyboard, w.gateway, w.console, w.settings, w.accounts,
                        w.omissions);
    netware::PrepareScan(w.request, w.reply, "SYS:A/*");
    EXPECT_THROW(ScanRootFiles(context, w.request, w.reply), FarExit);
    EXPECT_EQ(w.accounts.block.files, c.counted);
    EXPECT_EQ(keyboard.taken, c.taken);
    keyboard.Restore();
    // Giving keys back takes a right only root has on another's terminal.
    if (geteuid() == 0) {
      EXPECT_EQ(pty.Queued(), c.left);
    }
  }
}

}  // namespace
}  // namespace plenzor::scan
