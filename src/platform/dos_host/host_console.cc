#include "platform/dos_host/host_console.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/linux/host_files.h"
#include "platform/linux/quiet_threads.h"

namespace plenzor::platform {

HostConsole::HostConsole(int fd, std::chrono::steady_clock::duration most_delay)
    : fd_(fd), most_delay_(most_delay), line_flush_(isatty(fd) == 1) {
  line_.reserve(kLineLimit);
  buffer_.reserve(kBufferLimit);
  going_out_.reserve(kBufferLimit);
}

HostConsole::~HostConsole() {
  HandOverLine();
  {
    std::lock_guard<std::mutex> lock(timer_mutex_);
    stop_ = true;
  }
  timer_.notify_one();
  if (flusher_.joinable()) flusher_.join();
  PutOut();
}

void HostConsole::Write(std::string_view bytes) {
  line_.append(bytes);
  if (line_.size() < kLineLimit && bytes.find('\n') == std::string_view::npos) {
    return;
  }
  HandOverLine();
}

void HostConsole::HandOverLine() {
  if (line_.empty()) return;
  const bool ends_line = line_.find('\n') != std::string::npos;
  std::unique_lock<std::mutex> lock(gather_);
  if (failed_.load(std::memory_order_relaxed)) {
    line_.clear();
    return;
  }
  const bool first = buffer_.empty();
  buffer_.append(line_);
  line_.clear();
  if (buffer_.size() >= kBufferLimit || (line_flush_ && ends_line)) {
    lock.unlock();
    PutOut();
    return;
  }
  if (!first || line_flush_) return;
  if (!flusher_started_) StartFlusherLocked();
  lock.unlock();
  if (line_flush_) {  // no flusher after all: this line goes out now
    if (ends_line) PutOut();
    return;
  }
  // The clock is read, and the flusher woken, once per gathering: the
  // lines that follow only append.
  {
    std::lock_guard<std::mutex> timer_lock(timer_mutex_);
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
  std::unique_lock<std::mutex> lock(timer_mutex_);
  while (!stop_) {
    if (!due_set_) {
      timer_.wait(lock, [&] { return stop_ || due_set_; });
      continue;
    }
    // A gathering begun meanwhile (after a flush) has a later time: wait
    // for that one.
    const auto due = due_;
    if (timer_.wait_until(lock, due, [&] { return stop_ || due_ != due; })) {
      continue;
    }
    due_set_ = false;
    lock.unlock();
    PutOut();  // nothing, when a flush or a full buffer came first
    lock.lock();
  }
}

void HostConsole::Flush() {
  HandOverLine();
  PutOut();
}

void HostConsole::PutOut() {
  std::lock_guard<std::mutex> out(out_);
  {
    std::lock_guard<std::mutex> lock(gather_);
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
