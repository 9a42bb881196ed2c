// The server's user objects: user ID -> name, from the system user database
// or from a passwd-format file. Names are given as the 48-byte name field of
// Get Bindery Object Name holds them: escaped and cut (CutEscapedName in
// name_escape.h). Two users with different names never get the same field: a
// field is given to one name only, and a name whose field is taken gets
// another (see FieldFor).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/checked.h"

namespace plenzor::platform {

class Bindery {
 public:
  static constexpr size_t kNameField = 48;
  static constexpr size_t kMaxFileSize = 64 << 20;

  // The system user database, asked once per user ID.
  Bindery() = default;

  // A file of name:password:uid:... lines, read whole now: it must be a
  // regular file of at most kMaxFileSize bytes, and every line must parse
  // (an empty line is passed over). Otherwise it is refused with what and
  // where: the path and the reason, or the line number. The first line for
  // a uid wins.
  static Checked<Bindery> FromFile(const std::string& path);
  // The same rules for the text of such a file; shown_path names it in the
  // refusal.
  static Checked<Bindery> FromText(std::string_view text,
                                   std::string_view shown_path);

  // The user's name as the name field holds it, or nullptr when the ID has
  // no user. The pointer stays valid for the Bindery's life.
  const std::string* FindName(uint32_t uid);

 private:
  std::optional<std::string> SystemName(uint32_t uid) const;
  // The field for a user's raw name: the one the name was given before, or
  // the escaped name cut to the field when no other name holds that; else
  // the name cut shorter and "#" and the user's ID, then "#ID~2", "#ID~3"
  // and so on, the first that no other name holds. It depends only on the
  // order in which users are asked for, which is the scan's.
  std::string FieldFor(uint32_t uid, const std::string& raw_name);
  // Gives field to raw_name unless another name holds it.
  bool Claim(const std::string& field, const std::string& raw_name);

  bool from_file_ = false;
  std::unordered_map<uint32_t, std::string> file_names_;  // raw, from a file
  std::unordered_map<uint32_t, std::optional<std::string>> fields_;
  std::unordered_map<std::string, std::string> raw_of_field_;
  std::unordered_map<std::string, std::string> field_of_raw_;
};

// One passwd-format line: the name (field 1, possibly empty) and the uid
// (field 3). Returns false for a line that does not parse.
bool ParsePasswdLine(std::string_view line, std::string& name, uint32_t& uid);

}  // namespace plenzor::platform
