// What the scans work with: the DOS services, the shell gateway, the console,
// the settings, the counters, and the tally of what a run had to leave out.
#pragma once

#include <cstdint>

#include "netware/shell_gateway.h"
#include "platform/dos.h"
#include "report/output_channel.h"
#include "report/owner_table.h"
#include "common/run_settings.h"

namespace plenzor::scan {

// Anything the run could not count completely. A run with omissions still
// ends normally, but its exit status says so.
struct Omissions {
  int64_t skipped_directories = 0;   // could not be entered, or path too long
  int64_t completion_code_lines = 0; // "CCode =" lines of scans and lookups
  bool Any() const {
    return skipped_directories != 0 || completion_code_lines != 0;
  }
};

struct ScanContext {
  platform::Dos& dos;
  netware::ShellGateway& gateway;
  report::OutputChannel& ConsoleChannel;
  const RunSettings& settings;
  report::Accounts& accounts;
  Omissions& omissions;
};

}  // namespace plenzor::scan
