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

std::vector<std::string> MountPoints(std::string_view mountinfo) {
  std::vector<std::string> points;
  size_t start = 0;
  while (start < mountinfo.size()) {
    size_t end = mountinfo.find('\n', start);
    if (end == std::string_view::npos) end = mountinfo.size();
    const std::string_view line = mountinfo.substr(start, end - start);
    start = end + 1;
    // Fields: ID, parent ID, major:minor, root, mount point, ...
    size_t field_start = 0;
    for (int field = 0; field < 4 && field_start != std::string_view::npos;
         ++field) {
      field_start = line.find(' ', field_start);
      if (field_start != std::string_view::npos) ++field_start;
    }
    if (field_start == std::string_view::npos) continue;
    const size_t field_end = line.find(' ', field_start);
    const std::string_view escaped =
        line.substr(field_start, field_end == std::string_view::npos
                                     ? std::string_view::npos
                                     : field_end - field_start);
    std::string point = UndoOctalEscapes(escaped);
    if (!point.empty()) points.push_back(std::move(point));
  }
  return points;
}

bool IsMountRootByTable(const FileIdentity& identity) {
  static const std::unordered_set<FileIdentity, FileIdentityHash> roots = [] {
    std::unordered_set<FileIdentity, FileIdentityHash> found;
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    for (const std::string& point : MountPoints(text.str())) {
      struct stat st;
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
  const std::string device =
      std::to_string(major) + ':' + std::to_string(minor);
  size_t start = 0;
  while (start < mountinfo.size()) {
    size_t end = mountinfo.find('\n', start);
    if (end == std::string_view::npos) end = mountinfo.size();
    const std::string_view line = mountinfo.substr(start, end - start);
    start = end + 1;
    // Fields: ID, parent ID, major:minor, ..., then " - ", the type, the
    // source and the super options.
    std::vector<std::string_view> fields;
    for (size_t at = 0; at < line.size();) {
      size_t next = line.find(' ', at);
      if (next == std::string_view::npos) next = line.size();
      fields.push_back(line.substr(at, next - at));
      at = next + 1;
    }
    if (fields.size() < 3 || fields[2] != device) continue;
    size_t dash = 6;  // the optional fields end with "-"
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 2 >= fields.size()) continue;
    return MountSource{UndoOctalEscapes(fields[dash + 1]),
                       UndoOctalEscapes(fields[dash + 2])};
  }
  return std::nullopt;
}

}  // namespace plenzor::platform
