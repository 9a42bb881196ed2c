#include "platform/dos_path.h"

#include <algorithm>

#include "platform/ascii_case.h"
#include "platform/dos.h"

namespace plenzor::platform {

namespace {

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Matches name against pattern from the given positions. "*" is handled by
// remembering the last star and retrying one character further on a
// mismatch, which keeps the match linear for the usual one-star patterns.
bool MatchFrom(std::string_view pattern, std::string_view name) {
  size_t p = 0;
  size_t n = 0;
  size_t star = std::string_view::npos;
  size_t star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' ||
                AsciiUpper(pattern[p]) == AsciiUpper(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

std::vector<std::string_view> SplitNonEmpty(std::string_view text,
                                            std::string_view separators) {
  // One pass over the text, the few separators compared in place.
  const auto is_separator = [&](char c) {
    for (const char separator : separators) {
      if (c == separator) return true;
    }
    return false;
  };
  std::vector<std::string_view> pieces;
  // At most one piece more than there are separators: room for all at once.
  pieces.reserve(1 + static_cast<size_t>(std::count_if(text.begin(), text.end(),
                                                       is_separator)));
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_separator(text[i])) {
      if (i > start) pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> components;
  ForEachPathComponent(
      path, [&](std::string_view part) { components.push_back(part); });
  return components;
}

bool HasWildcard(std::string_view dos_name) {
  // Two memchr passes: find_first_of would look up every byte in turn.
  return dos_name.find('*') != std::string_view::npos ||
         dos_name.find('?') != std::string_view::npos;
}

DosPath ParseDosPath(std::string_view path) {
  DosPath result;
  if (path.size() >= 2 && path[1] == ':') {
    // A non-letter before the colon is kept as it is, so that the caller
    // sees a drive that does not exist rather than a relative name.
    result.drive = IsAsciiLetter(path[0]) ? AsciiUpper(path[0]) : path[0];
    if (result.drive == 0) result.drive = '\x7F';
    path.remove_prefix(2);
  }
  if (!path.empty() && IsPathSeparator(path[0])) result.absolute = true;

  const std::vector<std::string_view> components = SplitPath(path);
  result.components.reserve(components.size());
  for (const std::string_view component : components) {
    if (HasWildcard(component)) result.has_wildcard = true;
    result.components.emplace_back(component);
  }
  return result;
}

void ApplyComponents(std::vector<std::string>& dir,
                     const std::vector<std::string>& components) {
  for (const std::string& component : components) {
    ApplyComponent(dir, component);
  }
}

bool MatchesEveryName(std::string_view pattern) {
  return pattern == "*.*" || pattern == "*";
}

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  if (MatchesEveryName(pattern)) return true;
  if (MatchFrom(pattern, name)) return true;
  // As on DOS, a trailing ".*" also takes a name without an extension:
  // "REPORT*.*" finds "REPORTS".
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos) {
    return MatchFrom(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

}  // namespace plenzor::platform
