#include "platform/dos_host/host_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/linux/host_files.h"
#include "platform/linux/unique_fd.h"
#include "testing/host_dos_fixture.h"
#include "testing/lone_user.h"
#include "testing/temp_dir.h"

namespace plenzor::platform {
namespace {

off_t FileSize(int fd) { return lseek(fd, 0, SEEK_END); }

TEST(HostConsoleTest, GathersUntilTheLimitOrFlushWhenNotATerminal) {
  testing::TempDir temp;
  const int fd = open(temp.Path("out").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  {
    // Nothing waits long enough here to go out by its time.
    HostConsole console(fd, std::chrono::hours(1));
    console.Write("line one\r\n");
    EXPECT_EQ(FileSize(fd), 0);  // a file gets no line flush
    console.Flush();
    EXPECT_EQ(temp.ReadFile("out"), "line one\r\n");

    const std::string chunk(1000, 'c');
    size_t written = 0;
    while (written + chunk.size() < HostConsole::kBufferLimit) {
      console.Write(chunk);
      written += chunk.size();
    }
    EXPECT_EQ(FileSize(fd), 10);
    console.Write(chunk);  // reaches the limit: goes out with no flush
    const off_t full = static_cast<off_t>(10 + written + chunk.size());
    // Bounded: a full gathering that never goes out by itself fails here.
    for (int i = 0; i < 2000 && FileSize(fd) < full; ++i) usleep(5000);
    EXPECT_EQ(FileSize(fd), full);
    console.Write("tail");
  }  // the destructor flushes
  EXPECT_EQ(temp.ReadFile("out").substr(temp.ReadFile("out").size() - 4),
            "tail");
  close(fd);
}

// In a child, bounded by an alarm: a pipe filled up and not read, so the
// write of a full gathering waits. The program's Write must not wait with
// it, nor the next line's; once the pipe is read, everything arrives in
// order. Ends with status
// 0 when it does.
[[noreturn]] void WriteFullGatheringsToAStuckPipe() {
  alarm(60);  // a Write that waits for the reader never returns
  int fds[2];
  if (pipe(fds) != 0) _exit(2);
  HostConsole console(fds[1], std::chrono::hours(1));
  // What the pipe holds before the console writes: the console's first
  // write finds it full.
  std::string expected;
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const std::string filler(4096, 'f');
  while (write(fds[1], filler.data(), filler.size()) ==
         static_cast<ssize_t>(filler.size())) {
    expected += filler;
  }
  fcntl(fds[1], F_SETFL, 0);
  const std::string gathering(HostConsole::kBufferLimit, 'a');
  console.Write(gathering);
  console.Write("after\r\n");
  expected += gathering + "after\r\n";
  std::string got;
  std::jthread reader([&] {
    char buffer[65536];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
      got.append(buffer, static_cast<size_t>(n));
    }
  });
  console.Flush();
  close(fds[1]);
  reader.join();
  _exit(got == expected && !console.failed() ? 0 : 3);
}

TEST(HostConsoleTest, AFullGatheringGoesOutWhileTheProgramGoesOn) {
  EXPECT_EXIT(WriteFullGatheringsToAStuckPipe(), ::testing::ExitedWithCode(0),
              "");
}

TEST(HostConsoleTest, APipeIsGrownToHoldAGatheringAndNeverShrunk) {
  const int limit = static_cast<int>(HostConsole::kBufferLimit);
  for (const int before : {4096, 65536, 2 * limit}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // A pipe beyond fs/pipe-max-size needs a privilege a container may
    // lack: that case is then left out.
    if (fcntl(fds[1], F_SETPIPE_SZ, before) < 0) {
      EXPECT_GT(before, limit) << "cannot set a pipe of " << before;
    } else {
      HostConsole console(fds[1]);
      EXPECT_EQ(fcntl(fds[1], F_GETPIPE_SZ), std::max(before, limit)) << before;
    }
    close(fds[0]);
    close(fds[1]);
  }
}

TEST(HostConsoleTest, WhatWasWrittenGoesOutByItselfWhenNothingFollows) {
  // A file watched while the run is busy elsewhere: the gathered line is
  // there soon, with no further write and no flush.
  testing::TempDir temp;
  const int fd = open(temp.Path("out").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  HostConsole console(fd);
  for (const std::string line : {"first\r\n", "second\r\n"}) {
    const off_t before = FileSize(fd);
    console.Write(line);
    // Bounded: a console that never puts it out fails here.
    for (int i = 0; i < 2000 && FileSize(fd) == before; ++i) usleep(5000);
    EXPECT_EQ(FileSize(fd), before + static_cast<off_t>(line.size())) << line;
  }
  EXPECT_EQ(temp.ReadFile("out"), "first\r\nsecond\r\n");
  close(fd);
}

TEST(HostConsoleTest, ALineWrittenInPiecesGoesOutWholeAtItsEnd) {
  testing::TempDir temp;
  const int fd = open(temp.Path("out").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  {
    HostConsole console(fd);
    for (const char* piece : {"f0000001.dat", "   ", " 120 ", "  ", "owner1"}) {
      console.Write(piece);
    }
    console.Write("\r\n");
    // Bounded: a line end that never reaches the gathering fails here.
    for (int i = 0; i < 2000 && FileSize(fd) == 0; ++i) usleep(5000);
    EXPECT_EQ(temp.ReadFile("out"), "f0000001.dat    120   owner1\r\n");
    // A line longer than a line's room, and one never ended: both go out,
    // in order, by the end.
    const std::string long_text(HostConsole::kLineLimit * 3 + 7, 'x');
    console.Write(long_text);
    console.Write("unended");
  }
  EXPECT_EQ(temp.ReadFile("out"),
            "f0000001.dat    120   owner1\r\n" +
                std::string(HostConsole::kLineLimit * 3 + 7, 'x') + "unended");
  close(fd);
}

// What of the bytes written reached the reader by the time Write returned,
// with no clock involved: a marker written straight to the console's
// descriptor right after comes behind them (a pipe and a terminal keep the
// order), so the reader gets before the marker exactly what was out.
std::string OutWhenWriteReturns(HostConsole& console, int fd, int reader,
                                std::string_view bytes) {
  console.Write(bytes);
  if (write(fd, "#", 1) != 1) return "(no marker)";
  std::string out;
  for (char byte; read(reader, &byte, 1) == 1 && byte != '#';) out += byte;
  return out;
}

TEST(HostConsoleTest, OnATerminalEachLineGoesOutAtItsEnd) {
  UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(master.valid());
  ASSERT_EQ(grantpt(master.get()), 0);
  ASSERT_EQ(unlockpt(master.get()), 0);
  UniqueFd slave(open(ptsname(master.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(slave.valid());
  struct termios mode;
  ASSERT_EQ(tcgetattr(slave.get(), &mode), 0);
  cfmakeraw(&mode);  // the bytes as written, no CR added
  ASSERT_EQ(tcsetattr(slave.get(), TCSANOW, &mode), 0);
  // Gathered output would wait an hour: only a line end puts it out.
  HostConsole console(slave.get(), std::chrono::hours(1));
  const int fd = slave.get(), reader = master.get();
  EXPECT_EQ(OutWhenWriteReturns(console, fd, reader, "first\r\n"), "first\r\n");
  EXPECT_EQ(OutWhenWriteReturns(console, fd, reader, "part"), "");
  EXPECT_EQ(OutWhenWriteReturns(console, fd, reader, "ial\r\n"), "partial\r\n");
}

// In a child that runs as a user no process runs under, allowed one
// process, so the flusher thread is refused: each line to a pipe must be
// out when its Write returns. Ends with status 0 when it is.
[[noreturn]] void WriteLinesToAPipeWithNoThreadToBeHad() {
  const struct rlimit one = {1, 1};
  const uid_t lone = testing::LoneUserId();
  if (setrlimit(RLIMIT_NPROC, &one) != 0 || setgid(lone) != 0 ||
      setuid(lone) != 0) {
    _exit(2);
  }
  try {
    std::jthread refused([] {});
    _exit(3);  // a thread after all: nothing shown here
  } catch (const std::system_error&) {
  }
  int fds[2];
  if (pipe(fds) != 0) _exit(4);
  HostConsole console(fds[1], std::chrono::hours(1));
  const bool first =
      OutWhenWriteReturns(console, fds[1], fds[0], "first\r\n") == "first\r\n";
  const bool second = OutWhenWriteReturns(console, fds[1], fds[0],
                                          "second\r\n") == "second\r\n";
  _exit(first && second ? 0 : 10 + first);
}

TEST(HostConsoleTest, WithNoThreadToBeHadEachLineToAPipeGoesOutAtItsEnd) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to run as a user with no process to spare";
  }
  EXPECT_EXIT(WriteLinesToAPipeWithNoThreadToBeHad(),
              ::testing::ExitedWithCode(0), "");
}

TEST(HostConsoleTest, AWriteErrorTurnsTheConsoleOffQuietly) {
  signal(SIGPIPE, SIG_IGN);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  close(pipe_fds[0]);  // nobody reads
  HostConsole console(pipe_fds[1]);
  console.Write("lost");
  console.Flush();
  EXPECT_TRUE(console.failed());
  console.Write("ignored");
  console.Flush();
  EXPECT_TRUE(console.failed());
  close(pipe_fds[1]);
}

TEST(HostConsoleTest, WriteAllToFdWritesEverythingThroughAPipe) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const std::string data(200000, 'p');  // more than a pipe holds at once
  std::string got;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    _exit(WriteAllToFd(pipe_fds[1], data) == 0 ? 0 : 1);
  }
  close(pipe_fds[1]);
  char buffer[8192];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
    got.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(got, data);
}

// Standard output and error of the test process sent to one file for a
// while, so the order of console and screen output can be seen.
class RedirectedOutput {
 public:
  explicit RedirectedOutput(const std::string& path) {
    fflush(stdout);
    fflush(stderr);
    saved_out_ = dup(1);
    saved_err_ = dup(2);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
  }
  ~RedirectedOutput() {
    dup2(saved_out_, 1);
    dup2(saved_err_, 2);
    close(saved_out_);
    close(saved_err_);
  }

 private:
  int saved_out_;
  int saved_err_;
};

TEST_F(HostDosTest, ScreenOutputComesAfterTheConsoleItFollows) {
  const std::string out = temp_.Path("out");
  {
    RedirectedOutput redirected(out);
    HostDos dos(*map_, listings_, "");
    dos.WriteConsole("console ");
    dos.WriteScreen("Error 53\r\n");
    dos.WriteConsole("after");
  }
  EXPECT_EQ(temp_.ReadFile("out"), "console Error 53\r\nafter");
}

TEST_F(HostDosTest, KeyboardIsNeverReadUnlessEnabled) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  ASSERT_EQ(write(pipe_fds[1], "\x1B", 1), 1);
  const int saved_in = dup(0);
  dup2(pipe_fds[0], 0);
  HostDos dos(*map_, listings_, "");
  dos.EnableKeyboard();  // standard input is no terminal: nothing changes
  const bool waiting = dos.KeyWaiting();
  const int key = dos.ReadKey();
  dup2(saved_in, 0);
  close(saved_in);
  EXPECT_FALSE(waiting);
  EXPECT_EQ(key, 0);
  char byte = 0;
  EXPECT_EQ(read(pipe_fds[0], &byte, 1), 1);  // still there
  EXPECT_EQ(byte, '\x1B');
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

}  // namespace
}  // namespace plenzor::platform
