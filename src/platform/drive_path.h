// A DOS path resolved on its drive, and whether it can name a file: the rules
// that the host's DOS and the in-memory one both follow. Pure DOS text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_path.h"

namespace plenzor::platform {

struct DrivePath {
  // From the drive root: the drive's current directory in front of a
  // relative path, then the path's own components, ".." done.
  std::vector<std::string> components;
  bool has_wildcard = false;
  // The path ends in a name (not in "..", nor is it only a drive or its
  // root), so components.back() is the entry it names. A separator at the
  // end changes nothing: "F:\A\" names A as "F:\A" does.
  bool ends_with_name = false;
};

// Resolves a parsed path on its drive, whose current directory is `current`
// (its names from the root).
void ResolveOnDrive(const DosPath& parsed,
                    const std::vector<std::string>& current,
                    DrivePath& resolved);

// Why the path `text`, resolved on its drive, names no file, before anything
// is looked up: a wildcard (3), an empty path (3, "no name"), a drive, its
// root or a path ending in ".." (5, "a directory"). error is 0 when it names
// one: components.back(), in the directory the others name.
struct NotAFile {
  DosError error = DosError::kNone;
  std::string_view why;
};
NotAFile WhyNotAFile(std::string_view text, const DrivePath& resolved);

// The full name of a path resolved on drive `letter`: "X:\", then its
// components with a "\" between them, those that exist spelled as the drive
// spells them and, from the first that does not, as given. spell(i, full)
// appends the spelling of component i and returns true, or returns false
// when it does not exist; it is asked about each component in turn, and
// about none after the first it answered false for.
template <typename Spell>
void SpellFullName(char letter, const DrivePath& resolved, Spell&& spell,
                   std::string& full) {
  full.assign(1, letter);
  full += ":\\";
  bool exists = true;
  for (size_t i = 0; i < resolved.components.size(); ++i) {
    if (i > 0) full.push_back('\\');
    exists = exists && spell(i, full);
    if (!exists) full += resolved.components[i];
  }
}

}  // namespace plenzor::platform
