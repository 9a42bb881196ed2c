// Splits the bytes a terminal sends into keys: a character code each, and
// one kExtendedKey for a whole escape sequence (ESC [ ... final byte,
// ESC O x, or ESC and one more byte), so an arrow key is never taken for
// Esc. A lone ESC is Esc.
#pragma once

#include <deque>
#include <functional>
#include <string>

namespace plenzor::platform {

// more_bytes is asked when a sequence is cut off at the end of bytes: it
// appends what arrived meanwhile and returns false when nothing did.
// bytes is consumed.
void SplitKeys(std::string& bytes, std::deque<int>& keys,
               const std::function<bool(std::string&)>& more_bytes);

}  // namespace plenzor::platform
