#include "platform/linux/shared_names.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace plenzor::platform {

bool IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // One pass (find_first_of looks up each byte among the separators).
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return c == '\\' || c == '/'; });
}

size_t CommonPrefix(std::string_view a, std::string_view b) {
  // A walk's next path most often repeats the last one whole: one compare
  // of it all. Else a block at a time: a deep chain's paths are tens of
  // kilobytes long.
  const size_t size = std::min(a.size(), b.size());
  if (size == 0 || std::memcmp(a.data(), b.data(), size) == 0) return size;
  constexpr size_t kBlock = 256;
  size_t i = 0;
  while (i + kBlock <= size &&
         std::memcmp(a.data() + i, b.data() + i, kBlock) == 0) {
    i += kBlock;
  }
  // The rest eight bytes at a time: the first that differs is the lowest
  // set byte of their difference (the highest on a big-endian host).
  for (; i + sizeof(uint64_t) <= size; i += sizeof(uint64_t)) {
    uint64_t x = 0;
    uint64_t y = 0;
    std::memcpy(&x, a.data() + i, sizeof x);
    std::memcpy(&y, b.data() + i, sizeof y);
    if (x != y) {
      const int bit = std::endian::native == std::endian::little
                          ? std::countr_zero(x ^ y)
                          : std::countl_zero(x ^ y);
      return i + static_cast<size_t>(bit / 8);
    }
  }
  while (i < size && a[i] == b[i]) ++i;
  return i;
}

}  // namespace plenzor::platform
