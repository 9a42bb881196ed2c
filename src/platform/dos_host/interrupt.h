// Ctrl-C and termination requests. The host layer catches SIGINT, SIGTERM
// and SIGHUP, notes the request, and its services then throw Interrupted, so
// the run unwinds through every ending's clean-up (console out, terminal
// restored). A second request while the first is pending ends the process
// at once, with the terminal restored and a temporary file taken away.
// Every other signal whose default action ends the process (a fault,
// SIGABRT, Ctrl-\'s SIGQUIT, the user and timer signals, the real-time
// ones) restores the terminal and then takes that action; one ignored when
// the run starts stays ignored (SIGPIPE and SIGXFSZ the run ignores itself).
#pragma once

#include <signal.h>

#include <atomic>
#include <csignal>
#include <string_view>

#include "platform/dos.h"

namespace plenzor::platform {

// Installs the handlers (idempotent).
void InstallInterruptHandlers();
namespace interrupt_detail {
// The signal number of the pending request; 0 when there is none. Written
// only by the handler; read by any thread (a lock-free atomic is safe in a
// handler).
extern std::atomic<int> pending_signal;
static_assert(std::atomic<int>::is_always_lock_free);
}  // namespace interrupt_detail

// Throws Interrupted when a request is pending. (Inline: the walk asks it
// for every file and every entry it searches.)
inline void CheckInterrupt() {
  const int signo =
      interrupt_detail::pending_signal.load(std::memory_order_relaxed);
  if (signo != 0) throw Interrupted{signo};
}
// A file that an ending at once takes away first: the temporary file of a
// write not yet in place, by its directory's descriptor (kept open while
// it is set) and its name there. One at a time; a name too long for a host
// name is not taken.
void SetRemovalAtForcedEnd(int dir_fd, std::string_view name);
void ClearRemovalAtForcedEnd();
// While it lives, every signal but a fault's is held back on the calling
// thread (the program's): one that comes meanwhile is taken when it ends. So
// a step such as making a temporary file and setting it to be taken away is
// never cut in two by a request.
class SignalsHeldBack {
 public:
  SignalsHeldBack();
  ~SignalsHeldBack();
  SignalsHeldBack(const SignalsHeldBack&) = delete;
  SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;

 private:
  sigset_t before_;
};
// For the handlers: restores the terminal's mode from a signal handler.
// Set by the keyboard when it changes the mode; nullptr when unchanged.
using RestoreTerminalFn = void (*)();
void SetTerminalRestorer(RestoreTerminalFn fn);

}  // namespace plenzor::platform
