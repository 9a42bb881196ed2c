// Helpers for the end-to-end tests: runs of the built binary with pipes or
// a pseudo-terminal, and what they leave on the host. The temporary trees
// are testing::TempDir.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/report_lines.h"

namespace plenzor::e2e {

using testing::Lines;

bool RunningAsRoot();
uid_t CurrentUid();
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// Bytes per allocation unit of the file system holding path.
uint64_t AllocationUnitOf(const std::string& path);

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

using Environment = std::map<std::string, std::string>;

// A user ID made for each run, that no other process runs under
// (testing/lone_user.h): with RLIMIT_NPROC 1, the run is its user's only
// process.
inline constexpr uid_t kLoneUser = static_cast<uid_t>(-2);

// Runs the built binary with the given arguments, environment (added to a
// minimal one: PATH only) and working directory; standard input is
// /dev/null.
// What a run's process gets besides its arguments: resource limits set in
// the child before it starts (resource, soft and hard value), and a file to
// take as standard output instead of the pipe (its output is then not
// captured).
struct RunLimits {
  std::vector<std::pair<int, unsigned long>> limits;
  std::string stdout_path;
  // Run as this user and group ID (the test must be root), set after the
  // limits; kLoneUser: as one no other process runs under.
  std::optional<uid_t> run_as;
  // Another build of the program to run ("": the one under test).
  std::string binary;
};

RunResult RunPlenzor(const std::vector<std::string>& args,
                     const Environment& env, const std::string& cwd,
                     const RunLimits& limits = {});
// The same, with the run under another program, given with its arguments
// (its first word an absolute path): the run's own command line follows
// them. For strace with a fault to inject, for example.
RunResult RunPlenzorUnder(const std::vector<std::string>& run_under,
                          const std::vector<std::string>& args,
                          const Environment& env, const std::string& cwd,
                          const RunLimits& limits = {});

// Starts the binary with standard output to the existing file at
// stdout_path and standard error to /dev/null, and returns at once with its
// process ID; WaitForPlenzor gives its exit status (or 128 + signal).
// With run_under, under that program (as RunPlenzorUnder); with
// stderr_path, standard error to that existing file; binary as in
// RunLimits.
pid_t StartPlenzor(const std::vector<std::string>& args, const Environment& env,
                   const std::string& cwd, const std::string& stdout_path,
                   const std::vector<std::string>& run_under = {},
                   const std::string& stderr_path = "",
                   const std::string& binary = "");
int WaitForPlenzor(pid_t pid);

// Runs the binary with standard input, output and error on a
// pseudo-terminal. on_output sees everything printed so far and may return
// bytes to type. After the process ends, terminal_restored tells whether the
// terminal is in canonical mode with echo again.
struct PtyResult {
  int status = -1;
  std::string out;
  bool terminal_restored = false;
  // What was typed but not read by the run: the shell would get it next.
  std::string left_in_terminal;
};
// What a run on a pseudo-terminal gets besides: the limits and user of
// RunLimits (its stdout_path aside), and a signal to send the run, once,
// when signal_when first returns one (it sees everything printed so far).
struct PtyOptions {
  RunLimits limits;
  std::function<int(const std::string& output)> signal_when;
};
PtyResult RunPlenzorInPty(
    const std::vector<std::string>& args, const Environment& env,
    const std::string& cwd,
    const std::function<std::string(const std::string& output)>& on_output,
    const std::string& typed_ahead = "", const PtyOptions& options = {});

// The text with every hh:mm:ss and mm-dd-yyyy replaced by placeholders.
std::string MaskTimes(const std::string& text);

}  // namespace plenzor::e2e
