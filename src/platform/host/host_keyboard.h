// The keyboard, polled without waiting. Standard input is read only after
// Enable has put a terminal into non-canonical mode without echo; a key
// that sends an escape sequence (arrows, function keys) is one key,
// kExtendedKey, so it is never taken for Esc.
#pragma once

#include <chrono>
#include <deque>
#include <string>

namespace plenzor::platform {

class HostKeyboard {
 public:
  explicit HostKeyboard(int fd);
  ~HostKeyboard();  // restores the terminal

  // Does nothing when fd is no terminal. Ctrl-C still raises SIGINT.
  void Enable();
  void Restore();

  bool KeyWaiting();
  // The next key, or 0 when none is waiting.
  int ReadKey();

 private:
  bool ReadAvailable(std::string& bytes, int timeout_ms);

  int fd_;
  bool enabled_ = false;
  std::deque<int> keys_;
  // The scans ask once per file; the terminal is polled at most once per
  // kPollInterval, so a million files cost no million extra system calls.
  std::chrono::steady_clock::time_point next_poll_{};
};

}  // namespace plenzor::platform
