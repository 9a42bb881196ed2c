/*
 * Delivers single keys from a terminal without waiting for Enter. Enable leaves line mode and
 * arranges for the old mode to return on interrupt and at exit; KeyWaiting then moves arrived
 * bytes into the queue keys_, from which ReadKey takes. The saved mode is shared by the whole
 * process, so one keyboard at a time may be enabled.
 */
#include "platform/host/host_keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/host/interrupt.h"
#include "platform/key_split.h"

namespace plenzor::platform {

namespace {

// The terminal mode to go back to. Static, so a signal handler and atexit
// can restore it with tcsetattr alone.
struct termios saved_mode;
int saved_fd = -1;
volatile std::sig_atomic_t mode_changed = 0;

// Clearing the flag makes a second call, such as the one at exit after Restore, do nothing.
void RestoreSavedMode() {
  if (mode_changed != 0) {
    tcsetattr(saved_fd, TCSANOW, &saved_mode);
    mode_changed = 0;
  }
}

// How long the rest of an escape sequence may take to arrive.
constexpr int kSequenceWaitMs = 30;
// How long a key may wait before a poll sees it.
constexpr std::chrono::milliseconds kPollInterval{5};

}  // namespace

HostKeyboard::HostKeyboard(int fd) : fd_(fd) {}

HostKeyboard::~HostKeyboard() { Restore(); }

void HostKeyboard::Enable() {
  if (enabled_ || isatty(fd_) != 1) return;
  struct termios mode;
  if (tcgetattr(fd_, &mode) != 0) return;
  saved_mode = mode;
  saved_fd = fd_;
  mode.c_lflag &= ~(ICANON | ECHO);
  mode.c_lflag |= ISIG;
  // With both at 0, read returns at once even when no byte is there.
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  if (tcsetattr(fd_, TCSANOW, &mode) != 0) return;
  // Set after saved_mode and saved_fd are filled, so a restore never uses unset values.
  mode_changed = 1;
  enabled_ = true;
  SetTerminalRestorer(&RestoreSavedMode);
  static bool at_exit_registered = false;
  if (!at_exit_registered) {
    at_exit_registered = true;
    std::atexit(&RestoreSavedMode);
  }
}

void HostKeyboard::Restore() {
  if (!enabled_) return;
  enabled_ = false;
  SetTerminalRestorer(nullptr);
  RestoreSavedMode();
}

bool HostKeyboard::ReadAvailable(std::string& bytes, int timeout_ms) {
  struct pollfd waiting {fd_, POLLIN, 0};
  if (poll(&waiting, 1, timeout_ms) <= 0 || (waiting.revents & POLLIN) == 0) {
    return false;
  }
  char buffer[256];
  const ssize_t got = read(fd_, buffer, sizeof buffer);
  if (got <= 0) return false;
  bytes.append(buffer, static_cast<size_t>(got));
  return true;
}

bool HostKeyboard::KeyWaiting() {
  CheckInterrupt();
  if (!enabled_ || !keys_.empty()) return !keys_.empty();
  const auto now = std::chrono::steady_clock::now();
  // Limits polling in a tight loop to one system call per 5 ms.
  if (now < next_poll_) return false;
  next_poll_ = now + kPollInterval;
  std::string bytes;
  if (ReadAvailable(bytes, 0)) {
    // When the bytes end inside an escape sequence, the callback can wait briefly for more.
    SplitKeys(bytes, keys_, [this](std::string& more) {
      return ReadAvailable(more, kSequenceWaitMs);
    });
  }
  return !keys_.empty();
}

int HostKeyboard::ReadKey() {
  // Returns 0 when no key is waiting; it does not block until one comes.
  if (keys_.empty() && !KeyWaiting()) return 0;
  const int key = keys_.front();
  keys_.pop_front();
  return key;
}

}  // namespace plenzor::platform
