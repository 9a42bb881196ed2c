// What the scans work with: the DOS services, the shell gateway, the console,
// the settings, the counters, and the tally of what a run had to leave out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/run_settings.h"
#include "netware/shell_gateway.h"
#include "platform/dos.h"
#include "report/output_channel.h"
#include "report/owner_table.h"
#include "scan/known_owners.h"

namespace plenzor::scan {

// Anything the run could not count completely. A run with omissions still
// ends normally, but its exit status says so.
struct Omissions {
  int64_t skipped_directories = 0;    // could not be entered, or path too long
  int64_t completion_code_lines = 0;  // "CCode =" lines of scans and lookups
  bool Any() const {
    return skipped_directories != 0 || completion_code_lines != 0;
  }
};

struct ScanContext {
  ScanContext(platform::Dos& dos, netware::ShellGateway& gateway,
              report::OutputChannel& console, const RunSettings& settings,
              report::Accounts& accounts, Omissions& omissions)
      : dos(dos),
        gateway(gateway),
        ConsoleChannel(console),
        settings(settings),
        accounts(accounts),
        omissions(omissions) {}

  platform::Dos& dos;
  netware::ShellGateway& gateway;
  report::OutputChannel& ConsoleChannel;
  const RunSettings& settings;
  report::Accounts& accounts;
  // Set in silent mode: the figures the file scan reports after every file.
  platform::Dos::ProgressFigures* progress = nullptr;
  Omissions& omissions;
  // The directory whose files are being counted, and whether its path line
  // is still to be shown before a "CCode =" line (in silent mode, where no
  // path line came before, so the line says which directory it is about).
  // The caller's text, which stays as it is while the files are counted
  // (a copy per directory would be as long as its path).
  std::string_view directory;
  bool directory_line_due = false;
  // The owners charged so far, by object ID, for the whole run.
  KnownOwners known_owners;
};

}  // namespace plenzor::scan
