// What a failed DOS service of HostDos says about why, in host terms, for
// the line after a failure message: "deleting /srv/report.dat: Permission
// denied".
#pragma once

#include <string_view>

#include "platform/dos.h"

namespace plenzor::platform {

// error, saying "<doing> <host_path>: <reason>".
[[nodiscard]] DosResult Failed(DosError error, std::string_view doing,
                               std::string_view host_path,
                               std::string_view reason);
// A host call that failed with errno `error`: its DOS error, in the
// host's words.
[[nodiscard]] DosResult FailedCall(int error, std::string_view doing,
                                   std::string_view host_path);
// A path that could not be followed to its place (a DOS path).
[[nodiscard]] DosResult FailedLookup(DosError error, std::string_view doing,
                                     std::string_view path);

// The reason FailedLookup gives for an error.
const char* LookupReason(DosError error);

}  // namespace plenzor::platform
