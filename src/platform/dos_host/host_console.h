// Standard output for the DOS console. On a terminal every line goes out at
// its end. Otherwise output is gathered, and goes out on Flush (the program
// flushes at every block line and at every ending), when kBufferLimit bytes
// are waiting, and at most kMostDelay after its line ended: a thread of its
// own puts out what waits that long (a line not yet ended waits for its end
// or the next Flush), so a file or a pipe being watched (tail -f) follows
// the run. A full gathering is put out by that thread too, while the
// program's goes on; the program's thread writes only when twice as much
// waits (the thread is behind). A pipe is grown to kBufferLimit, so that
// each gathering goes out in one write. Only when bytes go out depends on
// timing; which bytes, and their order, never do. Without a thread to be had,
// every line goes out at its end, as on a terminal. A failed write (a closed
// pipe, a full disk) turns the console off for the rest of the run without a
// word, so the run itself goes on.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <string>
#include <string_view>
#include <thread>

#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace plenzor::platform {

class HostConsole {
 public:
  static constexpr std::chrono::milliseconds kMostDelay{100};

  // most_delay: how long gathered output may wait (tests set it).
  explicit HostConsole(
      int fd, std::chrono::steady_clock::duration most_delay = kMostDelay);
  ~HostConsole();  // flushes
  HostConsole(const HostConsole&) = delete;
  HostConsole& operator=(const HostConsole&) = delete;

  // Write and Flush are the program's thread's (the flusher has its own).
  void Write(std::string_view bytes) EXCLUDES(out_, gather_, timer_mutex_);
  void Flush() EXCLUDES(out_, gather_, timer_mutex_);
  bool failed() const;

  // Big enough that the write of a gathering costs little beside its bytes
  // (1 MiB was no faster on 200,000 lines), small because up to two of them
  // are held at once; no larger than an unprivileged pipe may grow
  // (fs/pipe-max-size).
  static constexpr size_t kBufferLimit = 256 * 1024;
  // A line is gathered on its own until its end, or until it is this long,
  // and then joins the gathering (one lock a line, not one a write).
  static constexpr size_t kLineLimit = 1024;
  // Bytes this long are not gathered in the line.
  static constexpr size_t kLongWrite = 256;

 private:
  // The line so far joins the gathering.
  void HandOverLine() EXCLUDES(out_, gather_, timer_mutex_);
  // Bytes join the gathering, and go out when it is full, or at a line end
  // on a terminal.
  void HandOver(std::string_view bytes, bool ends_line)
      EXCLUDES(out_, gather_, timer_mutex_);
  void StartFlusherLocked() REQUIRES(gather_);
  // The flusher's loop: a full gathering, and what has waited most_delay_,
  // go out.
  void PutOutLate() EXCLUDES(out_, gather_, timer_mutex_);
  // What the gathering holds goes out (either thread).
  void PutOut() EXCLUDES(out_, gather_);

  const int fd_;
  const std::chrono::steady_clock::duration most_delay_;
  std::atomic<bool> failed_{false};

  // Whoever puts bytes out holds this from taking them to writing them, so
  // they reach the file in the order written.
  Mutex out_;
  std::string going_out_ GUARDED_BY(out_);

  // The line being written, and whether it holds a line end: the program's
  // thread's alone.
  std::array<char, kLineLimit> line_;
  size_t line_size_ = 0;
  bool line_ended_ = false;

  // The program's thread takes it at every line, the flusher only to take
  // what has waited: held for an append or a swap, never for a write to the
  // file.
  Mutex gather_;
  // A terminal, or no flusher thread to be had.
  bool line_flush_ GUARDED_BY(gather_);
  std::string buffer_ GUARDED_BY(gather_);
  bool flusher_started_ GUARDED_BY(gather_) = false;

  // The flusher's clock: set at the first byte of each gathering.
  Mutex timer_mutex_;
  std::condition_variable timer_;
  // When the gathering now waiting must be out by.
  bool due_set_ GUARDED_BY(timer_mutex_) = false;
  std::chrono::steady_clock::time_point due_ GUARDED_BY(timer_mutex_){};
  // A gathering reached kBufferLimit: the flusher puts it out now.
  bool full_ GUARDED_BY(timer_mutex_) = false;
  bool stop_ GUARDED_BY(timer_mutex_) = false;
  std::jthread flusher_;  // last: joined before the rest goes
};

}  // namespace plenzor::platform
