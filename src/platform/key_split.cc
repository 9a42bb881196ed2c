#include "platform/key_split.h"

#include "platform/dos.h"

namespace plenzor::platform {

void SplitKeys(std::string& bytes, std::deque<int>& keys,
               const std::function<bool(std::string&)>& more_bytes) {
  // Makes sure bytes[at] exists, asking for more input when needed.
  auto have = [&](size_t at) {
    while (at >= bytes.size()) {
      if (!more_bytes(bytes)) return false;
    }
    return true;
  };
  size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c != kEscKey) {
      keys.push_back(c);
      ++i;
      continue;
    }
    if (!have(i + 1)) {
      keys.push_back(kEscKey);
      ++i;
      continue;
    }
    const char kind = bytes[i + 1];
    size_t end = i + 2;  // one past the sequence so far
    if (kind == '[') {
      // Parameter and intermediate bytes, up to a final byte 40h-7Eh.
      while (have(end)) {
        const auto b = static_cast<unsigned char>(bytes[end++]);
        if (b >= 0x40 && b <= 0x7E) break;
      }
    } else if (kind == 'O') {
      if (have(end)) ++end;
    }
    keys.push_back(kExtendedKey);
    i = end;
  }
  bytes.clear();
}

}  // namespace plenzor::platform
