#include "platform/dos_host/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "testing/host_dos_fixture.h"

namespace plenzor::platform {
namespace {

// Each case runs in a child process: a pending request cannot be taken
// back, and the second one ends the process.

void SayRestored() {
  // Runs inside the signal handler, so it uses write, which is async-signal-safe; 17 is the length
  // of the text.
  [[maybe_unused]] const ssize_t written = write(2, "terminal restored", 17);
}

// The exit status names the second signal: 130 for SIGINT, not SIGTERM's 143.
TEST(InterruptDeathTest, FirstRequestIsNotedSecondEndsTheProcess) {
  EXPECT_EXIT(
      {
        InstallInterruptHandlers();
        InstallInterruptHandlers();  // idempotent
        CheckInterrupt();            // nothing pending: no throw
        SetTerminalRestorer(&SayRestored);
        raise(SIGTERM);
        try {
          CheckInterrupt();
          _exit(1);
        } catch (const Interrupted& interrupted) {
          if (interrupted.signal_number != SIGTERM) _exit(2);
        }
        raise(SIGINT);  // the second request
        _exit(3);
      },
      ::testing::ExitedWithCode(128 + SIGINT), "terminal restored");
}

// With its default action SIGPIPE would kill the child at the write, and ExitedWithCode would not
// match.
TEST(InterruptDeathTest, SigpipeIsIgnored) {
  EXPECT_EXIT(
      {
        InstallInterruptHandlers();
        int fds[2];
        if (pipe(fds) != 0) _exit(1);
        close(fds[0]);
        const bool epipe = write(fds[1], "x", 1) < 0 && errno == EPIPE;
        _exit(epipe ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(InterruptDeathTest, ASignalIgnoredWhenTheRunStartsStaysIgnored) {
  // As under nohup or in a background job: the run goes on, and the
  // terminal keeps the run's mode.
  EXPECT_EXIT(
      {
        signal(SIGQUIT, SIG_IGN);
        signal(SIGUSR1, SIG_IGN);
        signal(SIGHUP, SIG_IGN);
        InstallInterruptHandlers();
        SetTerminalRestorer(&SayRestored);
        raise(SIGQUIT);
        raise(SIGUSR1);
        raise(SIGHUP);
        try {
          CheckInterrupt();
        } catch (const Interrupted&) {
          _exit(1);
        }
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
}

// A throw leaves the request pending, so all four calls must throw; exit code 12 would mean that
// only two did. The search starts before the signal so that FindNext has one to continue.
TEST_F(HostDosTest, PendingRequestStopsSearchesAndKeyboardPolls) {
  EXPECT_EXIT(
      {
        InstallInterruptHandlers();
        std::string name;
        if (dos_->FindFirst("F:\\*", 0x10, name) != DosError::kNone) _exit(1);
        raise(SIGHUP);
        int thrown = 0;
        auto count = [&](auto call) {
          try {
            call();
          } catch (const Interrupted& interrupted) {
            if (interrupted.signal_number == SIGHUP) ++thrown;
          }
        };
        count([&] { dos_->FindNext(name); });
        count([&] { dos_->FindFirst("F:\\*", 0x10, name); });
        count([&] { dos_->ChangeDirectory("F:\\USERS"); });
        count([&] { dos_->KeyWaiting(); });
        _exit(thrown == 4 ? 0 : 10 + thrown);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace plenzor::platform
