// The sub-directories of the analysed drive's root, in directory-search
// order: the root-level blocks of the report. The only procedure with an
// error trap of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "report/output_channel.h"

namespace plenzor::scan {

// Fills RootSubDirList with the root's plain sub-directories (attribute byte
// exactly 10h, as the attribute query of each name gives it). A run-time
// failure while it runs prints " Error #n at ERADR=a in GetRootSubDirs" on the
// console, silent or not, and ends the run (throws RunEndedByTrap).
void GetRootSubDirs(platform::Dos& dos, report::OutputChannel& ConsoleChannel,
                    std::vector<std::string>& RootSubDirList,
                    std::string_view DriveSpec);

}  // namespace plenzor::scan
