#include "platform/linux/shared_names.h"

#include <algorithm>
#include <cstring>

namespace plenzor::platform {

bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/") == std::string_view::npos;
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
  while (i < size && a[i] == b[i]) ++i;
  return i;
}

}  // namespace plenzor::platform
