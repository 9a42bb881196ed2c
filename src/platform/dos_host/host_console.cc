#include "platform/dos_host/host_console.h"

#include <unistd.h>

#include <cerrno>

#include "platform/linux/host_files.h"
#include "platform/linux/quiet_threads.h"

namespace plenzor::platform {

HostConsole::HostConsole(int fd, std::chrono::steady_clock::duration most_delay)
    : fd_(fd), most_delay_(most_delay), line_flush_(isatty(fd) == 1) {
  buffer_.reserve(kBufferLimit);
  going_out_.reserve(kBufferLimit);
}

HostConsole::~HostConsole() {
  {
    MutexLock lock(timer_mutex_);
    stop_ = true;
  }
  timer_.notify_one();
  if (flusher_.joinable()) flusher_.join();
  Flush();
}

void HostConsole::Write(std::string_view bytes) {
  MutexLock lock(gather_);
  if (failed_.load(std::memory_order_relaxed)) return;
  const bool first = buffer_.empty();
  buffer_.append(bytes);
  if (buffer_.size() >= kBufferLimit ||
      (line_flush_ && bytes.find('\n') != std::string_view::npos)) {
    lock.Unlock();
    Flush();
    return;
  }
  if (!first || line_flush_) return;
  if (!flusher_started_) StartFlusherLocked();
  const bool no_flusher = line_flush_;
  lock.Unlock();
  if (no_flusher) {  // this line goes out now
    if (bytes.find('\n') != std::string_view::npos) Flush();
    return;
  }
  // The clock is read, and the flusher woken, once per gathering: the
  // writes that follow only append.
  {
    MutexLock timer_lock(timer_mutex_);
    due_ = std::chrono::steady_clock::now() + most_delay_;
    due_set_ = true;
  }
  timer_.notify_one();
}

void HostConsole::StartFlusherLocked() {
  flusher_started_ = true;
  try {
    flusher_ = StartQuietThread([this] { PutOutLate(); });
  } catch (...) {
    // No thread to be had (a limit on processes, or out of memory): each
    // line goes out at its end.
    line_flush_ = true;
  }
}

void HostConsole::PutOutLate() {
  MutexLock lock(timer_mutex_);
  while (!stop_) {
    if (!due_set_) {
      lock.Wait(timer_,
                [this]() REQUIRES(timer_mutex_) { return stop_ || due_set_; });
      continue;
    }
    // A gathering begun meanwhile (after a flush) has a later time: wait
    // for that one.
    const auto due = due_;
    if (lock.WaitUntil(timer_, due, [this, due]() REQUIRES(timer_mutex_) {
          return stop_ || due_ != due;
        })) {
      continue;
    }
    due_set_ = false;
    lock.Unlock();
    Flush();  // nothing, when a flush or a full buffer came first
    lock.Lock();
  }
}

void HostConsole::Flush() {
  MutexLock out(out_);
  {
    MutexLock lock(gather_);
    going_out_.swap(buffer_);
  }
  if (going_out_.empty()) return;
  if (!failed_.load(std::memory_order_relaxed) &&
      WriteAllToFd(fd_, going_out_) != 0) {
    failed_.store(true, std::memory_order_relaxed);
  }
  going_out_.clear();
}

bool HostConsole::failed() const {
  return failed_.load(std::memory_order_relaxed);
}

}  // namespace plenzor::platform
