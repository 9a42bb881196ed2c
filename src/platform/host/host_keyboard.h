// The keyboard, polled without waiting. Standard input is read only after
// Enable has put a terminal into non-canonical mode without echo; a key
// that sends an escape sequence (arrows, function keys) is one key,
// kExtendedKey, so it is never taken for Esc. A poll reads the bytes of one
// key only: keys typed ahead are taken one per poll, and those still
// waiting when the run ends stay in the terminal's input queue.
#pragma once

#include <chrono>
#include <optional>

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
  // One byte that is already waiting, or nullopt; never waits.
  std::optional<unsigned char> NextByte();

  int fd_;
  bool enabled_ = false;
  int key_ = 0;  // the key the last poll found, until ReadKey takes it
  std::optional<unsigned char> put_back_;  // read past the last key
  // The scans ask once per file; after a poll that found nothing the
  // terminal is polled again only kPollInterval later, so a million files
  // cost no million extra system calls. After a key, the next poll is at
  // once: keys typed ahead go one per file.
  std::chrono::steady_clock::time_point next_poll_{};
};

}  // namespace plenzor::platform
