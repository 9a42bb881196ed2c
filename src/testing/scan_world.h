// The scans' world in memory: a MemoryDos, a ScriptedShell behind the
// gateway, the console channel, the counters (allocation unit 4096) and the
// request and reply records (directory handle 6), in one ScanContext. One
// per test case, so a table of cases can make a fresh one for each row.
#pragma once

#include "common/run_settings.h"
#include "netware/scan_info.h"
#include "netware/shell_gateway.h"
#include "report/output_channel.h"
#include "report/owner_table.h"
#include "scan/scan_context.h"
#include "testing/memory_dos.h"
#include "testing/scripted_shell.h"

namespace plenzor::testing {

struct ScanWorld {
  ScanWorld() {
    accounts.AllocationUnit = 4096;
    netware::SetScanHandle(request, 6);
  }
  ScanWorld(const ScanWorld&) = delete;
  ScanWorld& operator=(const ScanWorld&) = delete;

  MemoryDos dos;
  ScriptedShell shell;
  netware::ShellGateway gateway{shell};
  report::Channels channels{dos};
  report::OutputChannel& console = channels.OpenConsole();
  RunSettings settings;
  report::Accounts accounts;
  scan::Omissions omissions;
  scan::ScanContext context{dos,      gateway,  console,
                            settings, accounts, omissions};
  netware::ScanInfoRequest request;
  netware::ScanInfoReply reply;
};

}  // namespace plenzor::testing
