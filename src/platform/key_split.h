// Takes one key from the bytes a terminal has sent: a character code, or
// one kExtendedKey for a whole escape sequence (ESC [ parameters and a
// final byte, or ESC O and one byte), so an arrow key is never taken for
// Esc. An ESC that is not followed by "[" or "O" among the bytes already
// waiting is Esc: nothing is waited for, and no Esc is ever lost, whether
// it is pressed alone, twice, or just before another key.
#pragma once

#include <functional>
#include <optional>

namespace plenzor::platform {

// next_byte gives a byte that is already waiting, or nullopt; put_back
// hands back a byte read past the key (at most one per call). Returns 0
// when no byte is waiting.
int ReadOneKey(const std::function<std::optional<unsigned char>()>& next_byte,
               const std::function<void(unsigned char)>& put_back);

}  // namespace plenzor::platform
