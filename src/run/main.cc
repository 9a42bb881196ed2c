// The program's entry: the host platform under the run.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "common/run_time_error.h"
#include "platform/dos_host/drive_map.h"
#include "platform/dos_host/interrupt.h"
#include "platform/listings/read_ahead_variables.h"
#include "platform/server/bindery.h"
#include "run/endings.h"
#include "run/host_platform.h"
#include "run/run_driver.h"

namespace {

std::string CommandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

// The untrapped-failure line of a failure that escaped the run's own
// endings (out of memory while ending, or a failure of no known kind),
// made in line without allocating.
using LineBuffer = char[16];
std::string_view UntrappedFailureLine(plenzor::ErrorNumber number,
                                      LineBuffer& line) {
  constexpr std::string_view kError = "Error ";
  std::copy(kError.begin(), kError.end(), line);
  char* end = std::to_chars(line + kError.size(), line + sizeof line - 1,
                            plenzor::NumberOf(number))
                  .ptr;
  *end++ = '\n';
  return {line, static_cast<size_t>(end - line)};
}

// Out of memory is error 7; anything else that escaped is a failure of the
// program itself.
plenzor::ErrorNumber NumberOfCurrentException() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return plenzor::ErrorNumber::kOutOfMemory;
  } catch (...) {
    return plenzor::ErrorNumber::kInternalError;
  }
}

int RunOnHost(int argc, char** argv) {
  using namespace plenzor;

  std::string error;
  const auto drives = platform::DriveMap::FromEnvironment(error);
  if (!drives) {
    std::fprintf(stderr, "plenzor: %s\n", error.c_str());
    return kExitBadConfiguration;
  }
  if (!platform::CheckReadAheadVariables(error)) {
    std::fprintf(stderr, "plenzor: %s\n", error.c_str());
    return kExitBadConfiguration;
  }
  // The owner file is read whole before anything else, so that a bad one
  // stops the run here rather than turning every owner into a stranger.
  platform::Bindery users;
  if (const char* bindery = std::getenv("PLENZOR_BINDERY")) {
    auto from_file = platform::Bindery::FromFile(bindery, error);
    if (!from_file) {
      std::fprintf(stderr, "plenzor: PLENZOR_BINDERY: %s\n", error.c_str());
      return kExitBadConfiguration;
    }
    users = std::move(*from_file);
  }

  HostPlatform host(*drives, CommandTail(argc, argv), std::move(users));
  platform::HostDos& dos = host.dos();
  dos.EnableKeyboard();

  int status;
  try {
    status = ExitStatus(RunProgram(dos, host.server()));
    // A request that came after the last service that looks for one (while
    // the export was renamed, say) still ends the run as a request does.
    platform::CheckInterrupt();
  } catch (const platform::Interrupted& interrupted) {
    status = kExitSignalBase + interrupted.signal_number;
  } catch (...) {
    LineBuffer line;
    dos.WriteScreen(UntrappedFailureLine(NumberOfCurrentException(), line));
    status = ExitStatus(Ending::kUntrappedFailure);
  }
  dos.FlushConsole();
  if (dos.ConsoleFailed()) {
    // The run went on without its console; say so where it can be seen.
    std::fprintf(stderr,
                 "plenzor: standard output could not be written; the console "
                 "lines are incomplete\n");
    if (status == ExitStatus(Ending::kNormal)) {
      status = ExitStatus(Ending::kNormalWithOmissions);
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace plenzor;
  platform::InstallInterruptHandlers();
  try {
    return RunOnHost(argc, argv);
  } catch (...) {
    // Before the run or after it: setting the host up or taking it down.
    LineBuffer buffer;
    const std::string_view line =
        UntrappedFailureLine(NumberOfCurrentException(), buffer);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  return ExitStatus(Ending::kUntrappedFailure);
}
