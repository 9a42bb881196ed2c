// The bytes below 80h that a DOS name shows as "%" and two hex digits
// wherever they stand: the controls, 7Fh, the marks no DOS name can hold,
// and "%" itself. Written here apart from the escaping's own table, so the
// tests and the fuzz target check the escaping against it.
#pragma once

#include <string_view>

namespace plenzor::testing {

inline bool EscapedWhereverItStands(unsigned char c) {
  constexpr std::string_view kMarks = "\"*/:<>?\\|%";
  return c < 0x20 || c == 0x7F ||
         kMarks.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace plenzor::testing
