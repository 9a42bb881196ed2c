#include "platform/dos_host/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <iterator>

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

// The signals of a fault, and what they did before the handler below (the
// default action, or a sanitizer's report).
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};
struct sigaction fatal_before[std::size(kFatalSignals)];

// A fault (a bad access, a failed assertion, an arithmetic trap) ends the
// process as it would have without this handler, but with the terminal's
// mode restored first. Only async-signal-safe calls here.
void OnFatalSignal(int signo, siginfo_t* info, void*) {
  if (RestoreTerminalFn restore = terminal_restorer.load()) restore();
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
    if (kFatalSignals[i] == signo) sigaction(signo, &fatal_before[i], nullptr);
  }
  // A fault's instruction faults again when the handler returns; a signal
  // that was sent is sent again, delivered once the handler returns.
  if (info == nullptr || info->si_code <= 0) raise(signo);
}

// The handler of a stack overflow runs on a stack of its own.
alignas(16) char fatal_signal_stack[64 << 10];

void InstallFatalSignalHandlers() {
  stack_t stack{};
  stack.ss_sp = fatal_signal_stack;
  stack.ss_size = sizeof fatal_signal_stack;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
    sigaction(kFatalSignals[i], &action, &fatal_before[i]);
  }
}

}  // namespace

void InstallInterruptHandlers() {
  if (installed) return;
  installed = true;
  InstallFatalSignalHandlers();

  struct sigaction action {};
  action.sa_handler = OnRequest;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking call returns EINTR, so the run gets to a check.
  action.sa_flags = 0;
  for (int signo : {SIGINT, SIGTERM, SIGHUP})
    sigaction(signo, &action, nullptr);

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
  for (int signo : kFatalSignals) sigdelset(&held, signo);
  pthread_sigmask(SIG_BLOCK, &held, &before_);
}

SignalsHeldBack::~SignalsHeldBack() {
  pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

void SetTerminalRestorer(RestoreTerminalFn fn) { terminal_restorer.store(fn); }

}  // namespace plenzor::platform
