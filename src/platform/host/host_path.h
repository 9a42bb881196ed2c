// DOS paths over host directories: parsing, and finding each DOS name's host
// entry (the exact name first, then a case-insensitive match).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plenzor::platform {

struct DosPath {
  char drive = 0;         // upper-case letter, 0 when the path names none
  bool absolute = false;  // starts with "\" or "/" after the drive
  std::vector<std::string> components;  // DOS (escaped) names, "." removed
  bool has_wildcard = false;            // "*" or "?" in any component
};

// Splits a path; "\" and "/" both separate. "." components are dropped;
// ".." is kept for ApplyComponents to resolve against a current directory.
DosPath ParseDosPath(std::string_view path);

// Applies components to a directory given as a component list: ".." removes
// the last one and never goes above the root.
void ApplyComponents(std::vector<std::string>& dir,
                     const std::vector<std::string>& components);

// Finds the host entry in host_dir for one DOS name: the unescaped name if it
// exists, else the first entry (in byte order) equal to it when both are
// upper-cased (ASCII). Returns false when there is none; then host_name is
// the unescaped name, for a create.
bool ResolveHostName(const std::string& host_dir, std::string_view dos_name,
                     std::string& host_name);

// Joins a host directory and a name.
std::string JoinHostPath(const std::string& dir, std::string_view name);

// DOS pattern match, ASCII case-insensitive: "*" any run, "?" one character;
// "*.*" matches every name.
bool MatchesPattern(std::string_view pattern, std::string_view name);

}  // namespace plenzor::platform
