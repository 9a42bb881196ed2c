/*
 * Runs the program under test as a child process and hands back its exit status and output, and
 * after a terminal run also the state the terminal was left in. Blocking runs, background starts
 * and terminal runs all fork, wire up the standard descriptors in the child and finish in
 * ExecPlenzor. A failed fork, pipe or pseudo-terminal throws in the parent, while set-up steps
 * checked in the child leave with a status from 123 to 127, which the parent sees as the run's
 * own. A background start has to be paired with one WaitForPlenzor, which reaps the child.
 */
#include "e2e_support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "testing/lone_user.h"

namespace plenzor::e2e {

namespace {

// Reports errno, so it has to follow directly on the call being checked. It throws, and so serves
// the parent only; the child must leave by _exit.
void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The pointers lead into the strings of texts, which must stay alive and unchanged while they are
// used. The closing null is how execve finds the end of the list.
std::vector<char*> CStrings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Nothing of the test process's own environment is passed on, so a variable set in the developer's
// shell cannot change a run.
std::vector<std::string> EnvironmentStrings(const Environment& env) {
  std::vector<std::string> strings = {"PATH=/usr/bin:/bin"};
  for (const auto& [name, value] : env) strings.push_back(name + "=" + value);
  return strings;
}

// Follows the shell's convention: a run killed by SIGKILL (9) gives 137.
int DecodeStatus(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// Runs in the child and never returns. It leaves by _exit, not exit, so that the exit handlers and
// unflushed stdio buffers copied from the test process are not run or written a second time.
[[noreturn]] void ExecPlenzor(const std::vector<std::string>& args,
                              const Environment& env, const std::string& cwd,
                              const std::vector<std::string>& run_under = {},
                              const std::string& binary = "") {
  // The first word is what execve starts, without a PATH search: the wrapping program if there is
  // one, otherwise the binary. With {strace, -f} and {F:} the command line is strace -f binary F:.
  std::vector<std::string> argv = run_under;
  argv.push_back(binary.empty() ? PLENZOR_BINARY : binary);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp = EnvironmentStrings(env);
  if (::chdir(cwd.c_str()) != 0) _exit(126);
  // Only standard input, output and error: a descriptor the test process
  // inherited (from ctest, a shell) would count against the run's limits.
  ::close_range(3, ~0U, 0);
  // A run keeps a signal ignored that was ignored when it started (as in a
  // background job of a shell without job control): start each one as a
  // user's terminal would, with every signal at its default, none blocked.
  for (int signo = 1; signo < NSIG; ++signo) ::signal(signo, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(argv.front().c_str(), CStrings(argv).data(), CStrings(envp).data());
  _exit(127);
}

}  // namespace

bool RunningAsRoot() { return ::geteuid() == 0; }
uid_t CurrentUid() { return ::geteuid(); }

// A file that is missing or cannot be opened reads as empty text, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// lstat does not follow links, so a dangling symbolic link counts as existing, as does a
// directory.
bool FileExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

uint64_t AllocationUnitOf(const std::string& path) {
  struct statvfs vfs;
  Check(::statvfs(path.c_str(), &vfs) == 0, "statvfs");
  return vfs.f_frsize;
}

namespace {

// In the child, before the exec: the limits, then the user.
void ApplyLimits(const RunLimits& limits) {
  for (const auto& [resource, value] : limits.limits) {
    const rlimit limit{value, value};
    if (::setrlimit(resource, &limit) != 0) _exit(124);
  }
  // The user changes last, and its groups before it: once setuid has given up root, neither the
  // groups nor the group ID could be set.
  std::optional<uid_t> user = limits.run_as;
  if (user == kLoneUser) user = testing::LoneUserId();
  if (user && (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 ||
               ::setuid(*user) != 0)) {
    _exit(123);
  }
}

RunResult RunPlenzorWith(const std::vector<std::string>& args,
                         const Environment& env, const std::string& cwd,
                         const RunLimits& limits,
                         const std::vector<std::string>& run_under) {
  int out_pipe[2], err_pipe[2];
  Check(::pipe2(out_pipe, O_CLOEXEC) == 0 && ::pipe2(err_pipe, O_CLOEXEC) == 0,
        "pipe");
  const pid_t pid = ::fork();
  Check(pid >= 0, "fork");
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    // The file is opened before the limits and the user change, so neither can make this open
    // fail. The unused pipe end closes at the exec, and the parent reads an empty output.
    if (limits.stdout_path.empty()) {
      ::dup2(out_pipe[1], 1);
    } else {
      const int out = ::open(limits.stdout_path.c_str(), O_WRONLY);
      if (out < 0) _exit(125);
      ::dup2(out, 1);
    }
    ::dup2(err_pipe[1], 2);
    ApplyLimits(limits);
    ExecPlenzor(args, env, cwd, run_under, limits.binary);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  RunResult result;
  // Both pipes are drained together: reading one to its end first would hang if the run filled the
  // other and blocked. End of file can arrive only because the parent has closed its own write
  // ends.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll skips a negative descriptor, so the finished pipe is not reported again while the
        // other is still open.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  result.status = DecodeStatus(raw);
  return result;
}

}  // namespace

RunResult RunPlenzor(const std::vector<std::string>& args,
                     const Environment& env, const std::string& cwd,
                     const RunLimits& limits) {
  return RunPlenzorWith(args, env, cwd, limits, {});
}

RunResult RunPlenzorUnder(const std::vector<std::string>& run_under,
                          const std::vector<std::string>& args,
                          const Environment& env, const std::string& cwd,
                          const RunLimits& limits) {
  return RunPlenzorWith(args, env, cwd, limits, run_under);
}

pid_t StartPlenzor(const std::vector<std::string>& args, const Environment& env,
                   const std::string& cwd, const std::string& stdout_path,
                   const std::vector<std::string>& run_under,
                   const std::string& stderr_path, const std::string& binary) {
  const pid_t pid = ::fork();
  Check(pid >= 0, "fork");
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDWR);
    // Opened without O_CREAT or O_TRUNC: the file must exist already, and earlier content is
    // overwritten from the start, not cleared.
    const int out = ::open(stdout_path.c_str(), O_WRONLY);
    const int err =
        stderr_path.empty() ? null_fd : ::open(stderr_path.c_str(), O_WRONLY);
    if (null_fd < 0 || out < 0 || err < 0) _exit(125);
    ::dup2(null_fd, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ExecPlenzor(args, env, cwd, run_under, binary);
  }
  return pid;
}

int WaitForPlenzor(pid_t pid) {
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return DecodeStatus(raw);
}

PtyResult RunPlenzorInPty(
    const std::vector<std::string>& args, const Environment& env,
    const std::string& cwd,
    const std::function<std::string(const std::string& output)>& on_output,
    const std::string& typed_ahead, const PtyOptions& options) {
  int master = -1, slave = -1;
  Check(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0, "openpty");
  // Keys typed before the program starts wait in the terminal's queue.
  if (!typed_ahead.empty()) {
    Check(::write(master, typed_ahead.data(), typed_ahead.size()) ==
              static_cast<ssize_t>(typed_ahead.size()),
          "type ahead");
  }
  const pid_t pid = ::fork();
  Check(pid >= 0, "fork");
  // setsid comes first because only a session leader can take a controlling terminal; with one, a
  // typed Ctrl-C can reach the run as a signal.
  if (pid == 0) {
    ::close(master);
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    if (slave > 2) ::close(slave);
    ApplyLimits(options.limits);
    ExecPlenzor(args, env, cwd);
  }
  PtyResult result;
  char buffer[65536];
  bool signalled = false;
  for (;;) {
    pollfd fd = {master, POLLIN, 0};
    // The parent keeps the slave side open to inspect it later, so the end of the run is noticed
    // here: after 50 ms without output, the child is polled without blocking.
    const int ready = ::poll(&fd, 1, 50);
    if (ready > 0) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;  // EIO once the child has closed the terminal
      result.out.append(buffer, static_cast<size_t>(n));
      if (!signalled && options.signal_when) {
        if (const int signo = options.signal_when(result.out); signo != 0) {
          signalled = true;
          ::kill(pid, signo);
        }
      }
      // Called again for each chunk with the whole output so far, line ends still doubled as
      // "\r\r\n"; a callback must remember what it has answered or it types the keys again.
      const std::string keys = on_output(result.out);
      if (!keys.empty() && ::write(master, keys.data(), keys.size()) < 0) break;
    } else if (ready == 0) {
      int raw = 0;
      if (::waitpid(pid, &raw, WNOHANG) == pid) {
        result.status = DecodeStatus(raw);
        break;
      }
    }
  }
  // The loop was left before the child was reaped, so wait for it here.
  if (result.status == -1) {
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    result.status = DecodeStatus(raw);
  }
  // The terminal turns each line feed into carriage return and line feed.
  for (size_t at = 0;
       (at = result.out.find("\r\r\n", at)) != std::string::npos;) {
    result.out.erase(at, 1);
  }
  termios mode{};
  if (::tcgetattr(slave, &mode) == 0) {
    result.terminal_restored =
        (mode.c_lflag & ICANON) != 0 && (mode.c_lflag & ECHO) != 0;
    // Whatever is still queued, even without a line end.
    termios raw = mode;
    // Without canonical mode and with both counts zero, read returns at once with what is queued
    // instead of waiting for a line end. TCSANOW matters too: TCSAFLUSH would discard that input.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(slave, TCSANOW, &raw) == 0) {
      char left[256];
      const ssize_t n = ::read(slave, left, sizeof left);
      if (n > 0) result.left_in_terminal.assign(left, static_cast<size_t>(n));
    }
  }
  ::close(slave);
  ::close(master);
  return result;
}

namespace {

// Whether text at `at` has the shape, "9" standing for any digit.
bool HasShape(const std::string& text, size_t at, std::string_view shape) {
  if (at + shape.size() > text.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    const char c = text[at + i];
    if (shape[i] == '9' ? (c < '0' || c > '9') : c != shape[i]) return false;
  }
  return true;
}

}  // namespace

// Each placeholder is as long as what it replaces, so columns stay aligned. Only the shape counts,
// not the range or the neighbouring characters: "112:34:56" becomes "1hh:mm:ss".
std::string MaskTimes(const std::string& text) {
  std::string masked;
  for (size_t at = 0; at < text.size();) {
    if (HasShape(text, at, "99:99:99")) {
      masked += "hh:mm:ss";
      at += 8;
    } else if (HasShape(text, at, "99-99-9999")) {
      masked += "mm-dd-yyyy";
      at += 10;
    } else {
      masked += text[at++];
    }
  }
  return masked;
}

}  // namespace plenzor::e2e
