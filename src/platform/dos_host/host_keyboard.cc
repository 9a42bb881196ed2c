#include "platform/dos_host/host_keyboard.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "platform/dos_host/interrupt.h"
#include "platform/key_split.h"

namespace plenzor::platform {

namespace {

// The terminal mode to go back to. Static, so a signal handler and atexit
// can restore it with tcsetattr alone.
struct termios saved_mode;
int saved_fd = -1;
volatile std::sig_atomic_t mode_changed = 0;

void RestoreSavedMode() {
  if (mode_changed != 0) {
    tcsetattr(saved_fd, TCSANOW, &saved_mode);
    mode_changed = 0;
  }
}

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
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  if (tcsetattr(fd_, TCSANOW, &mode) != 0) return;
  mode_changed = 1;
  enabled_ = true;
  SetTerminalRestorer(&RestoreSavedMode);
  static bool at_exit_registered = false;
  if (!at_exit_registered) {
    at_exit_registered = true;
    std::atexit(&RestoreSavedMode);
  }
  try {
    reader_ = std::make_unique<KeyReader>(fd_);
  } catch (const std::system_error&) {
    // No thread or descriptor to be had: the terminal is polled instead.
  } catch (const std::bad_alloc&) {
    // The same, out of memory.
  }
}

void HostKeyboard::Restore() {
  if (!enabled_) return;
  // Keys not taken are still in the terminal's queue, all but the byte read
  // past the last key: that one is the shell's, so give it back to the
  // terminal, ahead of what is still queued, so the order stays. (Out of
  // memory, it is dropped: an ending never fails here.)
  if (reader_) reader_->Stop();
  try {
    std::string left;
    if (put_back_) left.push_back(static_cast<char>(*put_back_));
    put_back_.reset();
    if (!left.empty()) {
      while (const std::optional<unsigned char> byte = NextByte()) {
        left.push_back(static_cast<char>(*byte));
      }
      for (const char byte : left) {
        if (ioctl(fd_, TIOCSTI, &byte) != 0) break;  // not allowed here
      }
    }
  } catch (const std::bad_alloc&) {
    put_back_.reset();
  }
  reader_.reset();
  enabled_ = false;
  SetTerminalRestorer(nullptr);
  RestoreSavedMode();
}

bool HostKeyboard::Readable() const {
  struct pollfd waiting {
    fd_, POLLIN, 0
  };
  return poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN) != 0;
}

std::optional<unsigned char> HostKeyboard::NextByte() {
  if (put_back_) return std::exchange(put_back_, std::nullopt);
  if (!Readable()) return std::nullopt;
  unsigned char byte = 0;
  if (read(fd_, &byte, 1) != 1) return std::nullopt;
  return byte;
}

bool HostKeyboard::KeyWaiting() {
  CheckInterrupt();
  if (!enabled_) return false;
  if (reader_) return reader_->KeyWaiting();
  if (key_ != 0) return true;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_poll_) return false;
  key_ = ReadWaitingKey();
  next_poll_ = key_ != 0 ? now : now + kPollInterval;
  return key_ != 0;
}

int HostKeyboard::ReadWaitingKey() {
  return ReadOneKey([this] { return NextByte(); },
                    [this](unsigned char byte) { put_back_ = byte; });
}

int HostKeyboard::ReadKey() {
  if (reader_) {
    if (!reader_->KeyWaiting()) return 0;
    const int key = ReadWaitingKey();
    // Keys typed ahead go one per file: while another is already waiting
    // (or its first byte was read past this one) the flag stays up, and the
    // thread looks again only when none is.
    if (!put_back_ && !Readable()) reader_->Taken();
    return key;
  }
  if (key_ == 0 && !KeyWaiting()) return 0;
  return std::exchange(key_, 0);
}

}  // namespace plenzor::platform
