// The keyboard, polled without waiting. Standard input is read only after
// Enable has put a terminal into non-canonical mode without echo; a key
// that sends an escape sequence (arrows, function keys) is one key,
// kExtendedKey, so it is never taken for Esc. Keys typed ahead are taken
// one per poll; those not taken when the run ends stay in the terminal's
// input queue.
//
// On a terminal a thread of its own watches it (KeyReader), so a poll is
// one load and sees every key that was readable before it; the key itself
// is read here, when it is taken. When no thread can be had, a poll reads
// the terminal itself, at most every kPollInterval.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "platform/dos_host/key_reader.h"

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
  // Whether the terminal has a byte waiting; never waits.
  bool Readable() const;
  // One byte that is already waiting, or nullopt; never waits.
  std::optional<unsigned char> NextByte();
  // The next key from the terminal, or 0; never waits.
  int ReadWaitingKey();

  int fd_;
  bool enabled_ = false;
  std::unique_ptr<KeyReader> reader_;  // null: the terminal is polled
  int key_ = 0;  // the key the last poll found, until ReadKey takes it
  std::optional<unsigned char> put_back_;  // read past the last key
  // Polled, the scans ask once per file; after a poll that found nothing the
  // terminal is polled again only kPollInterval later, so a million files
  // cost no million extra system calls. After a key, the next poll is at
  // once: keys typed ahead go one per file.
  std::chrono::steady_clock::time_point next_poll_{};
};

}  // namespace plenzor::platform
