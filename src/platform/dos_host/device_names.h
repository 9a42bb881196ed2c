// The DOS device names a path may end in ("CONS:", "NULL:"...). No host
// file of such a name is ever looked up, made or deleted.
#pragma once

#include <string_view>

namespace plenzor::platform {

// The device a path names by its last component (any case, with or
// without a directory before it), if any.
enum class DeviceName { kNone, kConsole, kNull };
DeviceName DeviceNamed(std::string_view path);

}  // namespace plenzor::platform
