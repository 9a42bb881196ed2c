// The progress line of a silent run on a terminal: one line on standard
// error, drawn at most every 200 ms, cut to the terminal's width so it never
// wraps, and erased before any other output and at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/dos.h"

namespace plenzor::platform {

class ProgressLine {
 public:
  using Clock = std::function<uint64_t()>;  // milliseconds, monotonic

  // Shown only when `fd` is a terminal, as wide as it is.
  explicit ProgressLine(int fd) : ProgressLine(fd, ShownWidth(fd)) {}
  // Shown `width` columns wide; never when `width` is 0.
  ProgressLine(int fd, int width, Clock clock = MonotonicMilliseconds);

  // Draws the line when 200 ms have passed since it was last drawn (the
  // first call draws at once).
  void Show(const Dos::ProgressFigures& figures);
  // Takes the line away, if one is shown.
  void Erase();
  bool enabled() const { return enabled_; }

  // "Block 2 of 5  1,234 files  5,678,901 bytes  5,000 files/s  PROJECTS",
  // cut to `width` - 1 columns.
  static std::string Text(const Dos::ProgressFigures& figures,
                          uint64_t elapsed_ms, int width);

  static uint64_t MonotonicMilliseconds();
  // The columns of the terminal `fd` is (80 when it does not say); 0 when
  // `fd` is no terminal.
  static int ShownWidth(int fd);

 private:
  int fd_;
  bool enabled_;
  int width_;
  Clock clock_;
  bool started_ = false;
  uint64_t start_ms_ = 0;
  uint64_t drawn_ms_ = 0;
  bool shown_ = false;
};

}  // namespace plenzor::platform
