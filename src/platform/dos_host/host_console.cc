#include "platform/dos_host/host_console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/host_files.h"
#include "platform/linux/quiet_threads.h"

namespace plenzor::platform {
namespace {

// A pipe is grown to hold a whole gathering (never shrunk): one write a
// gathering, and the reader's wake-ups as few. Where it may not grow, it
// stays as it is.
void GrowPipe(int fd, size_t size) {
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
  const int now = fcntl(fd, F_GETPIPE_SZ);
  if (now >= 0 && static_cast<size_t>(now) < size) {
    fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size));
  }
}

}  // namespace

HostConsole::HostConsole(int fd, std::chrono::steady_clock::duration most_delay)
    : fd_(fd), most_delay_(most_delay), line_flush_(isatty(fd) == 1) {
  if (!line_flush_) GrowPipe(fd, kBufferLimit);
  buffer_.reserve(2 * kBufferLimit);
  going_out_.reserve(2 * kBufferLimit);
}

HostConsole::~HostConsole() {
  HandOverLine();
  {
    MutexLock lock(timer_mutex_);
    stop_ = true;
  }
  timer_.notify_one();
  if (flusher_.joinable()) flusher_.join();
  PutOut();
}

void HostConsole::Write(std::string_view bytes) {
  if (bytes.empty()) return;
  if (bytes.size() >= kLongWrite) {
    // Long bytes join the gathering at once, after the line so far.
    HandOverLine();
    HandOver(bytes, bytes.find('\n') != std::string_view::npos);
    return;
  }
  if (bytes.size() > line_.size() - line_size_) HandOverLine();
  std::memcpy(line_.data() + line_size_, bytes.data(), bytes.size());
  line_size_ += bytes.size();
  if (std::memchr(bytes.data(), '\n', bytes.size()) == nullptr) return;
  line_ended_ = true;
  HandOverLine();
}

void HostConsole::HandOverLine() {
  if (line_size_ == 0) return;
  const std::string_view line(line_.data(), line_size_);
  const bool ends_line = line_ended_;
  line_size_ = 0;
  line_ended_ = false;
  HandOver(line, ends_line);
}

void HostConsole::HandOver(std::string_view bytes, bool ends_line) {
  MutexLock lock(gather_);
  if (failed_.load(std::memory_order_relaxed)) return;
  const bool first = buffer_.empty();
  // Reached kBufferLimit with these bytes: once a gathering.
  const bool filled = buffer_.size() < kBufferLimit &&
                      buffer_.size() + bytes.size() >= kBufferLimit;
  buffer_.append(bytes);
  if (line_flush_) {
    if (ends_line || buffer_.size() >= kBufferLimit) {
      lock.Unlock();
      PutOut();
    }
    return;
  }
  if (buffer_.size() >= 2 * kBufferLimit) {
    // The flusher is still writing the gathering before: this thread
    // writes, after it, so that what waits stays bounded.
    lock.Unlock();
    PutOut();
    return;
  }
  if (!first && !filled) return;
  if (!flusher_started_) StartFlusherLocked();
  const bool no_flusher = line_flush_;
  lock.Unlock();
  if (no_flusher) {  // no flusher after all: this line goes out now
    if (ends_line || filled) PutOut();
    return;
  }
  // The clock is read once per gathering, and the flusher woken then and
  // when it is full: the lines between only append.
  {
    MutexLock timer_lock(timer_mutex_);
    if (first) {
      due_ = std::chrono::steady_clock::now() + most_delay_;
      due_set_ = true;
    }
    if (filled) full_ = true;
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
    if (full_) {
      full_ = false;
      lock.Unlock();
      PutOut();
      lock.Lock();
      continue;
    }
    if (!due_set_) {
      lock.Wait(timer_, [this]() REQUIRES(timer_mutex_) {
        return stop_ || due_set_ || full_;
      });
      continue;
    }
    // A gathering begun meanwhile (after a flush) has a later time: wait
    // for that one.
    const auto due = due_;
    if (lock.WaitUntil(timer_, due, [this, due]() REQUIRES(timer_mutex_) {
          return stop_ || due_ != due || full_;
        })) {
      continue;
    }
    due_set_ = false;
    lock.Unlock();
    PutOut();  // nothing, when a flush or a full buffer came first
    lock.Lock();
  }
}

void HostConsole::Flush() {
  HandOverLine();
  PutOut();
}

void HostConsole::PutOut() {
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
