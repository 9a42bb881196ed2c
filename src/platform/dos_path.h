// DOS paths as the program writes them and the rules of a DOS directory
// search: parsing, the ".." rule, wildcard patterns, attribute selection.
// Pure rules, the same for every host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"

namespace plenzor::platform {

// "\" and "/" both separate the components of a DOS path.
inline bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

struct DosPath {
  char drive = 0;         // upper-case letter, 0 when the path names none
  bool absolute = false;  // starts with "\" or "/" after the drive
  std::vector<std::string> components;  // DOS (escaped) names, "." removed
  bool has_wildcard = false;            // "*" or "?" in any component
};

// The non-empty pieces of text between any of the separator characters.
std::vector<std::string_view> SplitNonEmpty(std::string_view text,
                                            std::string_view separators);

// The components of a path: "\" and "/" both separate; empty components
// and "." are left out, ".." is kept.
std::vector<std::string_view> SplitPath(std::string_view path);
// The same components, each given to `each` in order, with no list made.
template <typename Each>
void ForEachPathComponent(std::string_view path, Each&& each) {
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || IsPathSeparator(path[i])) {
      const std::string_view part = path.substr(start, i - start);
      if (!part.empty() && part != ".") each(part);
      start = i + 1;
    }
  }
}

// Splits a path; "\" and "/" both separate. "." components are dropped;
// ".." is kept for ApplyComponents to resolve against a current directory.
DosPath ParseDosPath(std::string_view path);

// Applies one component to a directory given as its names (strings, or
// views of them): ".." removes the last one and never goes above the root,
// "." does nothing, any other name goes below.
template <typename Names>
void ApplyComponent(Names& dir, std::string_view component) {
  if (component == "..") {
    if (!dir.empty()) dir.pop_back();
  } else if (component != ".") {
    dir.emplace_back(component);
  }
}

// Applies components to a directory given as a component list, one after
// the other (ApplyComponent).
void ApplyComponents(std::vector<std::string>& dir,
                     const std::vector<std::string>& components);

// DOS pattern match, ASCII case-insensitive: "*" any run, "?" one character;
// "*.*" matches every name.
bool MatchesPattern(std::string_view pattern, std::string_view name);
// Whether MatchesPattern takes every name for this pattern without looking
// at it, as it does for "*.*" and "*".
bool MatchesEveryName(std::string_view pattern);

// True when a DOS name holds "*" or "?". Such a name never names a host
// entry: the host's own "*" and "?" appear escaped.
bool HasWildcard(std::string_view dos_name);

// The DOS selection rule: an entry with the hidden, system or directory bit
// is found only when the search asks for every such bit it has; other
// entries are always found. A search for the volume label alone finds none.
// (Inline: the DOS search asks it for every entry it passes.)
inline bool AttributeSelected(uint8_t entry_attribute,
                              uint8_t search_attributes) {
  if (search_attributes == kAttrVolumeLabel) return false;
  const uint8_t special =
      entry_attribute & (kAttrHidden | kAttrSystem | kAttrDirectory);
  return (special & ~search_attributes) == 0;
}

}  // namespace plenzor::platform
