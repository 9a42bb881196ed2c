// The loop that counts one directory's files: one Scan File Information
// request per file, the owner's name, the charges, the echo line, and a poll
// of the keyboard for Esc.
#pragma once

#include "netware/scan_info.h"
#include "scan/scan_context.h"

namespace plenzor::scan {

// Counts the files of the scan the request was prepared for (PrepareScan):
// the volume root's own files, and the walk's each directory alike. Ends at
// completion code FFh; any other code gets its "CCode =" line and ends the
// scan of this directory. Esc throws FarExit.
void ScanRootFiles(ScanContext& context, netware::ScanInfoRequest& request,
                   netware::ScanInfoReply& reply);

}  // namespace plenzor::scan
