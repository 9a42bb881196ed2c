// What a DOS path names on the host drives, asked without disturbing the
// walk's search: an entry's attribute, the path's full name, a drive's
// host root.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos.h"
#include "platform/dos_host/host_drives.h"
#include "platform/dos_host/host_failure.h"

namespace plenzor::platform {

// As Dos's QueryAttribute and TrueName (dos.h).
DosResult QueryEntryAttribute(HostDrives& drives, std::string_view path,
                              uint8_t attributes, uint8_t& attribute);
DosResult SpellTrueName(HostDrives& drives, std::string_view path,
                        std::string& full);
// The host directory a drive's root is ("F:").
DosResult HostRootOfDrive(HostDrives& drives, std::string_view drive,
                          std::string& host_path);

}  // namespace plenzor::platform
