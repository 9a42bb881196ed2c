/*
 * Turns the text of a Linux mount table into two answers: whether a directory's identity is that
 * of a mounted root, and what type and source a device's mount has. One line walker splits each
 * line into fields and passes them to a callback, which ends the walk by returning true. Escapes
 * are undone only after the split, so a blank inside a path is never taken for a separator.
 */
#include "platform/linux/mount_roots.h"

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <unordered_set>

namespace plenzor::platform {
namespace {

bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }

}  // namespace

std::string UndoOctalEscapes(std::string_view escaped) {
  std::string text;
  for (size_t i = 0; i < escaped.size(); ++i) {
    // An escape is a backslash and three octal digits, the first at most 3 so that the value fits
    // a byte. "\040" gives 0*64 + 4*8 + 0 = 32, a space. Anything else, such as "\09" or a cut-off
    // "\04", is copied as it stands.
    if (escaped[i] == '\\' && i + 3 < escaped.size() && escaped[i + 1] >= '0' &&
        escaped[i + 1] <= '3' && IsOctalDigit(escaped[i + 2]) &&
        IsOctalDigit(escaped[i + 3])) {
      text.push_back(static_cast<char>((escaped[i + 1] - '0') * 64 +
                                       (escaped[i + 2] - '0') * 8 +
                                       (escaped[i + 3] - '0')));
      i += 3;
    } else {
      text.push_back(escaped[i]);
    }
  }
  return text;
}

namespace {

// Each line of a mount table, as its fields (split at spaces; a space in a
// path is written \040).
template <typename OnLine>
void ForEachMountLine(std::string_view mountinfo, OnLine on_line) {
  // The views point into mountinfo and the vector is reused for the next line, so a callback must
  // copy what it keeps. An empty line reaches the callback with no fields.
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (start < mountinfo.size()) {
    size_t end = mountinfo.find('\n', start);
    if (end == std::string_view::npos) end = mountinfo.size();
    const std::string_view line = mountinfo.substr(start, end - start);
    start = end + 1;
    fields.clear();
    for (size_t at = 0; at < line.size();) {
      size_t next = line.find(' ', at);
      if (next == std::string_view::npos) next = line.size();
      fields.push_back(line.substr(at, next - at));
      at = next + 1;
    }
    if (on_line(fields)) return;
  }
}

}  // namespace

std::vector<std::string> MountPoints(std::string_view mountinfo) {
  std::vector<std::string> points;
  // Fields: ID, parent ID, major:minor, root, mount point, ...
  ForEachMountLine(mountinfo, [&](const std::vector<std::string_view>& fields) {
    if (fields.size() < 5) return false;
    std::string point = UndoOctalEscapes(fields[4]);
    if (!point.empty()) points.push_back(std::move(point));
    return false;
  });
  return points;
}

bool IsMountRootByTable(const FileIdentity& identity) {
  // Built once, on the first call: later mounts are not seen. If the table can't be opened, the
  // set is empty and the answer is false for every directory.
  static const std::unordered_set<FileIdentity, FileIdentityHash> roots = [] {
    std::unordered_set<FileIdentity, FileIdentityHash> found;
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    for (const std::string& point : MountPoints(text.str())) {
      struct stat st;
      // The path leads to the mounted root, not to the directory it covers. Mount points that are
      // files are left out.
      if (lstat(point.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        found.insert(IdentityOf(st));
      }
    }
    return found;
  }();
  return roots.contains(identity);
}

std::optional<MountSource> MountSourceOf(std::string_view mountinfo,
                                         unsigned major, unsigned minor) {
  // Compared with the whole field, so 7:3 does not match 7:30.
  const std::string device =
      std::to_string(major) + ':' + std::to_string(minor);
  std::optional<MountSource> found;
  // Fields: ID, parent ID, major:minor, ..., then " - ", the type, the
  // source and the super options.
  ForEachMountLine(mountinfo, [&](const std::vector<std::string_view>& fields) {
    if (fields.size() < 3 || fields[2] != device) return false;
    // Fields 0 to 5 are fixed, so the search starts after them. With "shared:5 master:2 -" it
    // stops at 8, and the type is field 9 and the source field 10.
    size_t dash = 6;  // the optional fields end with "-"
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 2 >= fields.size()) return false;
    found = MountSource{UndoOctalEscapes(fields[dash + 1]),
                        UndoOctalEscapes(fields[dash + 2])};
    return true;
  });
  return found;
}

}  // namespace plenzor::platform
