/*
 * Turns numeric user IDs into owner names that fit a fixed-width field, from a passwd-style text
 * or from the system's user database. FromFile reads the file and hands its text to FromText,
 * which fills a table of raw names by ID; without such a file, FindName asks the system instead.
 * Either way the raw name is escaped, cut to the field and claimed, so different raw names never
 * share a field. Answers are kept, so the first lookup of an ID settles its name for the object's
 * life.
 */
#include "platform/server/bindery.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/linux/unique_fd.h"
#include "platform/name_escape.h"

namespace plenzor::platform {

namespace {

std::string Reason(int error) { return std::strerror(error); }

}  // namespace

Checked<Bindery> Bindery::FromFile(const std::string& path) {
  const std::string shown = ShowInMessage(path);
  // O_NONBLOCK: a FIFO of that name must not hang the run before it starts.
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    return Refusal{"cannot read " + shown + ": " + Reason(errno)};
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0) {
    return Refusal{"cannot read " + shown + ": " + Reason(errno)};
  }
  // The check is on the open descriptor, so it holds for the very file read below. It also turns
  // away a directory, which opens read-only without error.
  if (!S_ISREG(st.st_mode)) {
    return Refusal{shown + " is not a regular file"};
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      return Refusal{"cannot read " + shown + ": " + Reason(errno)};
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
    // Tested after each append, so the limit holds even for a file that grows while it is read;
    // text overshoots it by at most one buffer.
    if (text.size() > kMaxFileSize) {
      return Refusal{shown + " is larger than " +
                     std::to_string(kMaxFileSize >> 20) + " MiB"};
    }
  }

  return FromText(text, shown);
}

Checked<Bindery> Bindery::FromText(std::string_view text,
                                   std::string_view shown_path) {
  Bindery bindery;
  bindery.from_file_ = true;
  size_t start = 0;
  size_t number = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    ++number;
    // Without a final newline, end is text.size(), so start passes it and the loop ends.
    start = end + 1;
    // Blank lines are skipped but already counted, so a refusal names the line an editor would
    // show.
    if (line.empty() || line == "\r") continue;
    std::string name;
    uint32_t uid = 0;
    if (!ParsePasswdLine(line, name, uid)) {
      return Refusal{"line " + std::to_string(number) + " of " +
                     std::string(shown_path) + " is not name:password:uid:..."};
    }
    bindery.file_names_.emplace(uid, std::move(name));  // the first line wins
  }
  return bindery;
}

const std::string* Bindery::FindName(uint32_t uid) {
  auto found = fields_.find(uid);
  if (found == fields_.end()) {
    std::optional<std::string> raw;
    if (from_file_) {
      if (auto in_file = file_names_.find(uid); in_file != file_names_.end()) {
        raw = in_file->second;
      }
    } else {
      raw = SystemName(uid);
    }
    std::optional<std::string> field;
    if (raw) field = FieldFor(uid, *raw);
    // An ID without a name is stored too, as an empty optional, so it is not looked up again.
    found = fields_.emplace(uid, std::move(field)).first;
  }
  return found->second ? &*found->second : nullptr;
}

std::string Bindery::FieldFor(uint32_t uid, const std::string& raw_name) {
  // Two IDs with the same raw name share one field.
  if (const auto given = field_of_raw_.find(raw_name);
      given != field_of_raw_.end()) {
    return given->second;
  }
  const std::string escaped = EscapeName(raw_name);
  std::string field(CutEscapedName(escaped, kNameField));
  // Taken by another user's name, cut to the same field or whole: this one
  // ends in its ID, so the two stay two owners; and should that be a name
  // given out already, in the ID and a number.
  for (unsigned attempt = 1; !Claim(field, raw_name); ++attempt) {
    // For ID 1000 the tag is "#1000", then "#1000~2". The name is cut shorter by the tag's length,
    // so the tag itself is never cut.
    std::string tag = "#" + std::to_string(uid);
    if (attempt > 1) tag += "~" + std::to_string(attempt);
    field.assign(CutEscapedName(escaped, kNameField - tag.size()));
    field += tag;
  }
  field_of_raw_.emplace(raw_name, field);
  return field;
}

bool Bindery::Claim(const std::string& field, const std::string& raw_name) {
  const auto [holder, inserted] = raw_of_field_.try_emplace(field, raw_name);
  return inserted || holder->second == raw_name;
}

std::optional<std::string> Bindery::SystemName(uint32_t uid) const {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested)
                                         : 1024);
  struct passwd entry;
  struct passwd* result = nullptr;
  for (;;) {
    const int error = getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(),
                                 buffer.size(), &result);
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // An error and an unknown ID give the same answer: no name.
    if (error != 0 || result == nullptr) return std::nullopt;
    return std::string(entry.pw_name);
  }
}

// Takes "root:x:0:0" as name "root", ID 0; the third colon may be missing. The outputs are written
// only on success.
bool ParsePasswdLine(std::string_view line, std::string& name, uint32_t& uid) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const size_t first = line.find(':');
  if (first == std::string_view::npos) return false;
  const size_t second = line.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  const size_t third = line.find(':', second + 1);
  const std::string_view uid_text = line.substr(
      second + 1, third == std::string_view::npos ? std::string_view::npos
                                                  : third - second - 1);
  if (uid_text.empty()) return false;
  uint64_t value = 0;
  for (char c : uid_text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked at each digit, so value cannot overflow 64 bits however long the number: 4294967295
    // passes, 4294967296 fails.
    if (value > UINT32_MAX) return false;
  }
  name.assign(line.substr(0, first));
  uid = static_cast<uint32_t>(value);
  return true;
}

}  // namespace plenzor::platform
