// The command tail: any bytes give a usage ending or a drive of 1 to 3
// characters, and the report name never holds a blank.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "run/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view tail(reinterpret_cast<const char*>(data), size);
  const plenzor::CommandLine line = plenzor::ParseCommandLine(tail);
  if (line.accepted && (line.DriveSpec.empty() || line.DriveSpec.size() > 3)) {
    std::abort();
  }
  if (line.has_report_file &&
      line.ReportFileName.find(' ') != std::string::npos) {
    std::abort();
  }
  return 0;
}
