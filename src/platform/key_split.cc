#include "platform/key_split.h"

#include "platform/dos.h"

namespace plenzor::platform {

int ReadOneKey(const std::function<std::optional<unsigned char>()>& next_byte,
               const std::function<void(unsigned char)>& put_back) {
  const std::optional<unsigned char> first = next_byte();
  if (!first) return 0;
  if (*first != kEscKey) return *first;
  const std::optional<unsigned char> kind = next_byte();
  if (!kind) return kEscKey;
  if (*kind == '[') {
    // Parameter and intermediate bytes, up to a final byte 40h-7Eh; a
    // sequence cut off is still one key.
    while (const std::optional<unsigned char> b = next_byte()) {
      if (*b >= 0x40 && *b <= 0x7E) break;
    }
    return kExtendedKey;
  }
  if (*kind == 'O') {
    next_byte();
    return kExtendedKey;
  }
  put_back(*kind);  // the next key's
  return kEscKey;
}

}  // namespace plenzor::platform
