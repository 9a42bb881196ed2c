#include "platform/server/bindery.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <vector>

#include "platform/name_escape.h"

namespace plenzor::platform {

Bindery::Bindery(std::string passwd_file) : passwd_file_(std::move(passwd_file)) {}

const std::string* Bindery::FindName(uint32_t uid) {
  if (!passwd_file_.empty()) {
    if (!file_loaded_) LoadFile();
    // The file's users are all known after the load: an absent ID is a miss.
    auto found = names_.find(uid);
    return found == names_.end() ? nullptr : &*found->second;
  }
  auto found = names_.find(uid);
  if (found == names_.end()) {
    found = names_.emplace(uid, SystemName(uid)).first;
  }
  return found->second ? &*found->second : nullptr;
}

void Bindery::LoadFile() {
  file_loaded_ = true;
  std::ifstream in(passwd_file_, std::ios::binary);
  std::string line;
  std::string name;
  uint32_t uid = 0;
  while (std::getline(in, line)) {
    if (!ParsePasswdLine(line, name, uid)) continue;
    names_.emplace(uid, EscapeName(name));  // keeps the first line's name
  }
}

std::optional<std::string> Bindery::SystemName(uint32_t uid) const {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 1024);
  struct passwd entry;
  struct passwd* result = nullptr;
  for (;;) {
    const int error = getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(),
                                 buffer.size(), &result);
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || result == nullptr) return std::nullopt;
    return EscapeName(entry.pw_name);
  }
}

bool ParsePasswdLine(std::string_view line, std::string& name, uint32_t& uid) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const size_t first = line.find(':');
  if (first == std::string_view::npos || first == 0) return false;
  const size_t second = line.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  const size_t third = line.find(':', second + 1);
  const std::string_view uid_text =
      line.substr(second + 1, third == std::string_view::npos
                                  ? std::string_view::npos
                                  : third - second - 1);
  if (uid_text.empty()) return false;
  uint64_t value = 0;
  for (char c : uid_text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return false;
  }
  name.assign(line.substr(0, first));
  uid = static_cast<uint32_t>(value);
  return true;
}

}  // namespace plenzor::platform
