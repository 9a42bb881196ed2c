// The server's user objects: user ID -> name, from the system user database
// or from a passwd-format file. Every answer, found or not, is remembered,
// so each owner costs one lookup per run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace plenzor::platform {

class Bindery {
 public:
  // passwd_file: empty for the system user database; else a file of
  // name:password:uid:... lines, read at the first lookup. A line that does
  // not parse is skipped; the first line for a uid wins; a file that cannot
  // be read holds no users.
  explicit Bindery(std::string passwd_file);

  // The user's name in its escaped form (name_escape.h), or nullptr when
  // the ID has no user. The pointer stays valid for the Bindery's life.
  const std::string* FindName(uint32_t uid);

 private:
  void LoadFile();
  std::optional<std::string> SystemName(uint32_t uid) const;

  std::string passwd_file_;
  bool file_loaded_ = false;
  std::unordered_map<uint32_t, std::optional<std::string>> names_;
};

// One passwd-format line: the name (field 1) and the uid (field 3).
// Returns false for a line that does not parse.
bool ParsePasswdLine(std::string_view line, std::string& name, uint32_t& uid);

}  // namespace plenzor::platform
