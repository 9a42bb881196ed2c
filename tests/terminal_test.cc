// Runs on a pseudo-terminal: Esc ends the run through the far exit, Ctrl-C
// interrupts it, and the terminal's mode comes back either way; a silent
// run's progress line is shown there and only there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <memory>

#include "e2e_fixture.h"

namespace plenzor::e2e {
namespace {

using TerminalTest = VolumeRunTest;

// Types keys once, when the output first shows marker.
std::function<std::string(const std::string&)> TypeWhenShown(
    const std::string& marker, const std::string& keys) {
  auto typed = std::make_shared<bool>(false);
  return [=](const std::string& out) {
    if (*typed || out.find(marker) == std::string::npos) return std::string();
    *typed = true;
    return keys;
  };
}

// Blocks A, B and C; C is large enough that Esc typed when its path line
// shows arrives while it is still being counted.
void BuildThreeBlocks(VolumeRunTest& test) {
  test.File("root", 1);
  for (const char* block : {"A", "B"}) {
    test.Dir(block);
    test.File(std::string(block) + "/f", 10);
  }
  test.Dir("C");
  for (int i = 0; i < 20000; ++i) test.File("C/f" + std::to_string(i), 1);
}

TEST_F(TerminalTest, EscDuringTheThirdBlockEndsTheRun) {
  BuildThreeBlocks(*this);
  // With a key typed before the run too: taken at the first file, it must
  // leave the keyboard watched for the Esc that follows.
  for (const std::string typed_ahead : {"", "x"}) {
    SCOPED_TRACE("typed ahead: \"" + typed_ahead + "\"");
    const PtyResult run =
        RunPlenzorInPty({"f:"}, Env(), tree_.Path("work"),
                        TypeWhenShown("F:\\C\\", "\x1b"), typed_ahead);
    EXPECT_EQ(run.status, 4);
    EXPECT_TRUE(run.terminal_restored);
    EXPECT_TRUE(run.out.ends_with("\r\n Exit Far Reached\r\n"))
        << run.out.substr(run.out.size() > 300 ? run.out.size() - 300 : 0);

    const std::vector<std::string> report = Lines(Report());
    ASSERT_EQ(report.size(), 8u);  // header, root, A, B
    EXPECT_EQ(report[5].rfind("Root Directory", 0), 0u);
    EXPECT_EQ(report[6].rfind("A ", 0), 0u);
    EXPECT_EQ(report[7].rfind("B ", 0), 0u);
  }
}

TEST_F(TerminalTest, KeysTypedAheadAreTakenOnePerFileAndTheRestStays) {
  // The keyboard read by a thread of its own, and polled by the run's own
  // thread where no thread can be had (one process allowed): the same keys.
  for (const char* name : {"f1", "f2", "f3", "f4", "f5"}) File(name, 1);
  ASSERT_EQ(::chmod(tree_.Path("work").c_str(), 0777), 0);
  for (const bool polled : {false, true}) {
    SCOPED_TRACE(polled ? "polled" : "read by a thread");
    Environment env = Env();
    PtyOptions options;
    if (polled) {
      if (::geteuid() != 0) {
        // RLIMIT_NPROC holds only for a user other than root.
        std::cout << "polled case skipped: needs root to run as another user\n";
        continue;
      }
      options.limits.limits = {{RLIMIT_NPROC, 1}};
      options.limits.run_as = kLoneUser;
      env["PLENZOR_THREADS"] = "1";
      env["ASAN_OPTIONS"] = "detect_leaks=0";  // its thread is not to be had
    }
    const PtyResult run = RunPlenzorInPty(
        {"f:"}, env, tree_.Path("work"),
        [](const std::string&) { return std::string(); },
        "ab\x1b"
        "cd",
        options);
    EXPECT_EQ(run.status, 4) << run.out;
    EXPECT_TRUE(run.terminal_restored);
    // "a" at the first file, "b" at the second, Esc at the third.
    EXPECT_NE(run.out.find(EchoLine("f3", 1, "SUPERVISOR")), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find(EchoLine("f4", 1, "SUPERVISOR")), std::string::npos)
        << run.out;
    EXPECT_TRUE(run.out.ends_with("\r\n Exit Far Reached\r\n")) << run.out;
    EXPECT_EQ(run.left_in_terminal, "cd");
  }
}

TEST_F(TerminalTest, TwoEscPressesTogetherStopTheRun) {
  for (const char* name : {"f1", "f2", "f3"}) File(name, 1);
  for (const std::string keys : {"\x1b\x1b", "\x1bx"}) {
    const PtyResult run = RunPlenzorInPty(
        {"f:"}, Env(), tree_.Path("work"),
        [](const std::string&) { return std::string(); }, keys);
    EXPECT_EQ(run.status, 4) << run.out;
  }
}

TEST_F(TerminalTest, ArrowKeysAreNotEsc) {
  File("a", 1);
  Dir("A");
  for (int i = 0; i < 20000; ++i) File("A/f" + std::to_string(i), 1);
  const PtyResult run =
      RunPlenzorInPty({"f:"}, Env(), tree_.Path("work"),
                      TypeWhenShown("F:\\A\\", "\x1b[A\x1bOB"));
  EXPECT_EQ(run.status, 0) << run.out.substr(
      run.out.size() > 300 ? run.out.size() - 300 : 0);
  EXPECT_TRUE(run.terminal_restored);
  EXPECT_NE(run.out.find("Analysis Completed"), std::string::npos);
}

TEST_F(TerminalTest, CtrlCInterruptsAndRestoresTheTerminal) {
  BuildThreeBlocks(*this);
  const PtyResult run = RunPlenzorInPty({"f:"}, Env(), tree_.Path("work"),
                                        TypeWhenShown("F:\\C\\", "\x03"));
  EXPECT_EQ(run.status, 130);
  EXPECT_TRUE(run.terminal_restored);
}

TEST_F(TerminalTest, AFatalSignalRestoresTheTerminalAndKeepsItsDefaultAction) {
  BuildThreeBlocks(*this);
  Environment env = Env();
  // The default action, not a sanitizer's report of the signal.
  const char* kNoSanitizerHandlers =
      "handle_segv=0:handle_sigbus=0:handle_sigfpe=0";
  env["ASAN_OPTIONS"] = kNoSanitizerHandlers;
  env["TSAN_OPTIONS"] = kNoSanitizerHandlers;
  for (const int signo : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) {
    PtyOptions options;
    options.limits.limits = {{RLIMIT_CORE, 0}};
    options.signal_when = [signo](const std::string& out) {
      return out.find("F:\\C\\") != std::string::npos ? signo : 0;
    };
    const PtyResult run = RunPlenzorInPty(
        {"f:"}, env, tree_.Path("work"),
        [](const std::string&) { return std::string(); }, "", options);
    EXPECT_EQ(run.status, 128 + signo) << strsignal(signo);
    EXPECT_TRUE(run.terminal_restored) << strsignal(signo);
  }
}

TEST_F(TerminalTest, EverySignalThatEndsTheRunRestoresTheTerminalFirst) {
  // Signals the run does not handle as requests end it by their default
  // action, a core dump included, after the terminal's mode is restored:
  // Ctrl-\ typed (the terminal sends SIGQUIT itself) and each one sent.
  BuildThreeBlocks(*this);
  struct Case {
    int signo;
    bool typed;  // Ctrl-\ on the terminal, else sent with kill
  };
  std::vector<Case> cases = {{SIGQUIT, true}};
  for (const int signo :
       {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGSYS,
        SIGTRAP, SIGIO, SIGPWR, SIGSTKFLT, SIGRTMIN, SIGRTMAX}) {
    cases.push_back({signo, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signo)) +
                 (c.typed ? " typed" : " sent"));
    PtyOptions options;
    options.limits.limits = {{RLIMIT_CORE, 0}};
    if (!c.typed) {
      options.signal_when = [signo = c.signo](const std::string& out) {
        return out.find("F:\\C\\") != std::string::npos ? signo : 0;
      };
    }
    const PtyResult run = RunPlenzorInPty(
        {"f:"}, Env(), tree_.Path("work"),
        TypeWhenShown("F:\\C\\", c.typed ? "\x1c" : ""), "", options);
    EXPECT_EQ(run.status, 128 + c.signo);
    EXPECT_TRUE(run.terminal_restored);
  }
}

TEST_F(TerminalTest, CompleteRunRestoresTheTerminal) {
  File("a", 1);
  const PtyResult run =
      RunPlenzorInPty({"f:", "/s"}, Env(), tree_.Path("work"),
                      [](const std::string&) { return std::string(); });
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.terminal_restored);
}

TEST_F(TerminalTest, SilentRunShowsItsProgressOnTheTerminalAndErasesIt) {
  File("a", 1);
  Dir("B");
  File("B/f", 10);
  Dir("C");  // three blocks: the root's file, B and an empty C
  const PtyResult run =
      RunPlenzorInPty({"f:", "/s"}, Env(), tree_.Path("work"),
                      [](const std::string&) { return std::string(); });
  EXPECT_EQ(run.status, 0) << run.out;
  // Drawn at the first file, then erased before the run ends.
  const size_t drawn = run.out.find("\rBlock 1 of 3  1 files  1 bytes");
  ASSERT_NE(drawn, std::string::npos) << run.out;
  const size_t erased = run.out.rfind("\r\x1b[K");
  ASSERT_NE(erased, std::string::npos) << run.out;
  EXPECT_GT(erased, run.out.rfind("Block "));
  EXPECT_EQ(run.out.substr(erased + 4), "") << run.out;  // nothing after
}

TEST_F(TerminalTest, NoProgressLineWhenStandardErrorIsNoTerminal) {
  File("a", 1);
  for (const char* silent : {"/s", ""}) {
    const RunResult run = Run({"f:", silent});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "") << silent;
    EXPECT_EQ(run.out.find("Block "), std::string::npos) << silent;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << silent;
  }
}

}  // namespace
}  // namespace plenzor::e2e
