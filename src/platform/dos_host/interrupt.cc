#include "platform/dos_host/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

namespace plenzor::platform {

std::atomic<int> interrupt_detail::pending_signal{0};

namespace {

using interrupt_detail::pending_signal;

// Read from the handler, so it must be lock-free.
std::atomic<RestoreTerminalFn> terminal_restorer{nullptr};
static_assert(std::atomic<RestoreTerminalFn>::is_always_lock_free);
bool installed = false;

// SetRemovalAtForcedEnd's file. The handler reads it only while `armed`,
// which is set after the fields are written and cleared before they change.
struct Removal {
  int dir_fd = -1;
  char name[256] = {};
};
Removal removal;
std::atomic<bool> removal_armed{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnRequest(int signo) {
  if (pending_signal.load() != 0) {
    // The run did not stop for the first request: stop now, but leave the
    // terminal as it was found. Only async-signal-safe calls here.
    if (removal_armed.load()) unlinkat(removal.dir_fd, removal.name, 0);
    if (RestoreTerminalFn restore = terminal_restorer.load()) restore();
    _exit(128 + signo);
  }
  pending_signal.store(signo);
}

// What each signal below did before its handler (the default action, a
// sanitizer's report, or nothing when it was ignored).
struct sigaction ending_before[NSIG];

// The signals of a fault: caught even when they were ignored, since a
// fault ends the process all the same. When the kernel raised one, the
// instruction that faulted faults again once the handler returns.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};

bool FaultsAgain(int signo, const siginfo_t* info) {
  const bool fault =
      signo == SIGSEGV || signo == SIGBUS || signo == SIGFPE || signo == SIGILL;
  return fault && info != nullptr && info->si_code > 0;
}

// Every other signal whose default action ends the process and that is no
// request (those are OnRequest's) nor ignored by the run (SIGPIPE, SIGXFSZ):
// Ctrl-\ (SIGQUIT), the user signals, the timers, limits and the rest. One
// that was ignored when the run started stays ignored.
constexpr int kOtherEndingSignals[] = {
    SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
    SIGPROF,   SIGXCPU, SIGSYS,  SIGTRAP, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// The signal ends the process as it would have without this handler (a
// core dump where that is its action), but with the export's temporary
// file taken away and the terminal's mode restored first. Only
// async-signal-safe calls here.
void OnEndingSignal(int signo, siginfo_t* info, void*) {
  if (removal_armed.load()) unlinkat(removal.dir_fd, removal.name, 0);
  if (RestoreTerminalFn restore = terminal_restorer.load()) restore();
  sigaction(signo, &ending_before[signo], nullptr);
  // Anything but a fault that repeats is sent again, and delivered once
  // the handler returns: a signal sent by a process, and one the kernel
  // sent that no instruction repeats (Ctrl-\, a timer, a CPU limit).
  if (!FaultsAgain(signo, info)) raise(signo);
}

// A signal that was ignored when the run started (under nohup, in a
// background job) stays ignored; `before` gets what it did.
void InstallUnlessIgnored(int signo, const struct sigaction& action,
                          struct sigaction& before) {
  if (sigaction(signo, nullptr, &before) != 0) return;
  if ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler == SIG_IGN) {
    return;
  }
  sigaction(signo, &action, nullptr);
}

// The handler of a stack overflow runs on a stack of its own.
alignas(16) char fatal_signal_stack[64 << 10];

void InstallEndingSignalHandlers() {
  stack_t stack{};
  stack.ss_sp = fatal_signal_stack;
  stack.ss_size = sizeof fatal_signal_stack;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = OnEndingSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (const int signo : kFaultSignals) {
    sigaction(signo, &action, &ending_before[signo]);
  }
  for (const int signo : kOtherEndingSignals) {
    InstallUnlessIgnored(signo, action, ending_before[signo]);
  }
  // The real-time signals the C library leaves to programs.
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) {
    InstallUnlessIgnored(signo, action, ending_before[signo]);
  }
}

}  // namespace

void InstallInterruptHandlers() {
  if (installed) return;
  installed = true;
  InstallEndingSignalHandlers();

  struct sigaction action {};
  action.sa_handler = OnRequest;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking call returns EINTR, so the run gets to a check.
  action.sa_flags = 0;
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction before {};
    InstallUnlessIgnored(signo, action, before);
  }

  // A closed reader of standard output shows as EPIPE on the write, and a
  // file-size limit as EFBIG: errors the run reports, not deaths.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

void SetRemovalAtForcedEnd(int dir_fd, std::string_view name) {
  removal_armed.store(false);
  if (name.empty() || name.size() >= sizeof removal.name) return;
  removal.dir_fd = dir_fd;
  name.copy(removal.name, name.size());
  removal.name[name.size()] = '\0';
  removal_armed.store(true);
}

void ClearRemovalAtForcedEnd() { removal_armed.store(false); }

SignalsHeldBack::SignalsHeldBack() {
  sigset_t held;
  sigfillset(&held);
  for (int signo : kFaultSignals) sigdelset(&held, signo);
  pthread_sigmask(SIG_BLOCK, &held, &before_);
}

SignalsHeldBack::~SignalsHeldBack() {
  pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

void SetTerminalRestorer(RestoreTerminalFn fn) { terminal_restorer.store(fn); }

}  // namespace plenzor::platform
