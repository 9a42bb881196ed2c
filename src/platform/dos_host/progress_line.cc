/*
 * Draws a progress line over itself on a terminal and takes it away again. Show drops calls that
 * come under 200 ms after the last drawing; otherwise Text builds and cuts the line. Erase writes
 * only while shown_ is set, so repeated calls do no harm. A width of 0 keeps Show from drawing at
 * all.
 */
#include "platform/dos_host/progress_line.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "platform/dos_host/host_console.h"
#include "platform/linux/host_files.h"
#include "platform/name_escape.h"

namespace plenzor::platform {
namespace {

constexpr uint64_t kRedrawMs = 200;
constexpr int kDefaultWidth = 80;
constexpr std::string_view kEraseLine = "\r\x1b[K";

std::string Grouped(uint64_t value) {
  std::string digits = std::to_string(value);
  // Works from the right, so a comma put in never shifts the places still to come: 1234567 becomes
  // 1234,567, then 1,234,567.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<size_t>(at), ",");
  }
  return digits;
}

int TerminalWidth(int fd) {
  struct winsize size {};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return kDefaultWidth;
}

}  // namespace

uint64_t ProgressLine::MonotonicMilliseconds() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 +
         static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

int ProgressLine::ShownWidth(int fd) {
  return isatty(fd) == 1 ? TerminalWidth(fd) : 0;
}

ProgressLine::ProgressLine(int fd, int width, Clock clock)
    : fd_(fd), enabled_(width > 0), width_(width), clock_(std::move(clock)) {}

std::string ProgressLine::Text(const Dos::ProgressFigures& figures,
                               uint64_t elapsed_ms, int width) {
  std::string text = "Block " + Grouped(figures.blocks_done + 1) + " of " +
                     Grouped(figures.blocks_listed) + "  " +
                     Grouped(figures.files) + " files  " +
                     Grouped(figures.bytes) + " bytes";
  // The first drawing has 0 ms elapsed; leaving out the rate avoids a division by zero.
  if (elapsed_ms > 0) {
    text += "  " + Grouped(figures.files * 1000 / elapsed_ms) + " files/s";
  }
  text += "  ";
  text += figures.block;
  // Control bytes never reach the terminal (block names are escaped; this
  // keeps it so).
  for (char& c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 names
    // would turn into question marks.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  // Cut on a whole character: no piece of one reaches the terminal.
  const size_t room = width > 1 ? static_cast<size_t>(width - 1) : 0;
  text.resize(CutEscapedName(text, room).size());
  return text;
}

void ProgressLine::Show(const Dos::ProgressFigures& figures) {
  if (!enabled_) return;
  const uint64_t now = clock_();
  if (!started_) {
    started_ = true;
    start_ms_ = now;
  } else if (now - drawn_ms_ < kRedrawMs) {
    return;
  }
  drawn_ms_ = now;
  // The closing escape clears what a longer earlier line left to the right.
  std::string line = "\r" + Text(figures, now - start_ms_, width_) + "\x1b[K";
  WriteAllToFd(fd_, line);
  shown_ = true;
}

void ProgressLine::Erase() {
  if (!shown_) return;
  WriteAllToFd(fd_, kEraseLine);
  shown_ = false;
}

}  // namespace plenzor::platform
