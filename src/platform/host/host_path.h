// Finding each DOS name's host entry (the exact name first, then a
// case-insensitive match), and joining host paths.
#pragma once

#include <string>
#include <string_view>

namespace plenzor::platform {

// Finds the host entry in host_dir for one DOS name: the unescaped name if it
// exists, else the first entry (in byte order) equal to it when both are
// upper-cased (ASCII). Returns false when there is none; then host_name is
// the unescaped name, for a create.
bool ResolveHostName(const std::string& host_dir, std::string_view dos_name,
                     std::string& host_name);

// Joins a host directory and a name.
std::string JoinHostPath(const std::string& dir, std::string_view name);

}  // namespace plenzor::platform
