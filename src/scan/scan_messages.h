// The console lines the scans print whatever silent mode says: completion
// codes, and directories whose sub-tree had to be skipped. Each one is
// counted as an omission of the run.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/run_time_error.h"
#include "scan/scan_context.h"

namespace plenzor::scan {

// Before a directory's files are counted: its path, for the lines below,
// kept as the caller's text, which must stay as it is until they are.
void BeginDirectory(ScanContext& context, std::string_view directory);

// "CCode =" and the code as a numeric print item; in silent mode the
// directory's path line comes first, once.
void PrintCompletionCode(ScanContext& context, uint16_t CCode);

// "Skipped " + the directory + " (Error " + number + ")".
void PrintSkippedForError(ScanContext& context, std::string_view directory,
                          ErrorNumber error_number);

// "Skipped " + the directory + " (server path over 255 bytes)".
void PrintSkippedForLength(ScanContext& context, std::string_view directory);

}  // namespace plenzor::scan
