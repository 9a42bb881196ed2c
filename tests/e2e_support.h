// Helpers for the end-to-end tests: real temporary trees, and runs of the
// built binary with pipes or a pseudo-terminal.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plenzor::e2e {

// A temporary directory, removed with everything below it.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string Path(const std::string& relative) const;

  void MakeDir(const std::string& relative);
  // A file of `size` bytes (sparse: no data is written), owned by uid when
  // given (needs root).
  void MakeFile(const std::string& relative, uint64_t size,
                std::optional<uid_t> uid = std::nullopt);
  void WriteText(const std::string& relative, const std::string& text);
  void MakeSymlink(const std::string& target, const std::string& relative);

 private:
  std::string root_;
};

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

// Runs the built binary with the given arguments, environment (added to a
// minimal one: PATH only) and working directory; standard input is
// /dev/null.
RunResult RunPlenzor(const std::vector<std::string>& args,
                     const Environment& env, const std::string& cwd);

// Runs the binary with standard input, output and error on a
// pseudo-terminal. on_output sees everything printed so far and may return
// bytes to type. After the process ends, terminal_restored tells whether the
// terminal is in canonical mode with echo again.
struct PtyResult {
  int status = -1;
  std::string out;
  bool terminal_restored = false;
};
PtyResult RunPlenzorInPty(
    const std::vector<std::string>& args, const Environment& env,
    const std::string& cwd,
    const std::function<std::string(const std::string& output)>& on_output);

// The text with every hh:mm:ss and mm-dd-yyyy replaced by placeholders.
std::string MaskTimes(const std::string& text);
// Splits on "\r\n"; a final line without an end is kept.
std::vector<std::string> Lines(const std::string& text);

}  // namespace plenzor::e2e
