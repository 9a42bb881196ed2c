// The program's entry: the host platform under the run.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/host/drive_map.h"
#include "platform/host/interrupt.h"
#include "platform/server/host_platform.h"
#include "run/endings.h"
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

}  // namespace

int main(int argc, char** argv) {
  using namespace plenzor;
  platform::InstallInterruptHandlers();

  std::string error;
  const auto drives = platform::DriveMap::FromEnvironment(error);
  if (!drives) {
    std::fprintf(stderr, "plenzor: %s\n", error.c_str());
    return kExitBadDriveMap;
  }
  const char* bindery = std::getenv("PLENZOR_BINDERY");

  platform::HostPlatform host(*drives, CommandTail(argc, argv),
                              bindery ? bindery : "");
  platform::HostDos& dos = host.dos();
  dos.EnableKeyboard();

  int status;
  try {
    status = ExitStatus(RunProgram(dos, host.server()));
  } catch (const platform::Interrupted& interrupted) {
    status = kExitSignalBase + interrupted.signal_number;
  }
  dos.FlushConsole();
  return status;
}
