// Counts every file of one directory and of all directories below it, depth
// first in pre-order: a directory's path line and files come before anything
// below it, and sub-directories are walked in directory-search order.
#pragma once

#include <string_view>

#include "netware/scan_info.h"
#include "scan/scan_context.h"

namespace plenzor::scan {

// directory_path: the DOS path, with or without a trailing backslash.
// A directory that cannot be entered, or whose server path does not fit the
// request, gets a "Skipped" line and its sub-tree is left out; the walk goes
// on with the next directory.
void WalkDirectory(ScanContext& context, std::string_view directory_path,
                   std::string_view VolumePath,
                   netware::ScanInfoRequest& ScanInfoRequest,
                   netware::ScanInfoReply& ScanInfoReply);

}  // namespace plenzor::scan
