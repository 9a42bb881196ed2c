// A path resolved by what it shares with the one resolved last: a walk's
// next path repeats all but its last names, so only the names after those
// it repeats are taken apart, unescaped and opened.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/dos_path.h"

namespace plenzor::platform {

// A name that a path split at "\" and "/" gives back as the very same one
// component, and that names an entry: not empty, "." nor "..", and without
// a separator.
bool IsPlainName(std::string_view name);

// The length of the longest common beginning of a and b.
size_t CommonPrefix(std::string_view a, std::string_view b);

// How many of the first `count` names of `last` the text repeats whole at
// its start: the i-th of them (1 to count) ends at end_of(i) in last, the
// ends increasing (a name that ends at SIZE_MAX is never repeated, nor any
// after it), and in text it must end where text does or before a
// separator. A name of last ends before a separator or where last does.
// Costs one comparison of the texts and a binary search of the names.
template <typename EndOf>
size_t SharedNames(std::string_view text, std::string_view last, size_t count,
                   const EndOf& end_of) {
  const size_t common = CommonPrefix(text, last);
  size_t low = 0;
  size_t high = count;
  while (low < high) {
    const size_t middle = (low + high + 1) / 2;
    if (end_of(middle) <= common) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  // The deepest name within the common part must end there in the text
  // too; if it does not, the one above it does (a separator follows it in
  // both).
  if (low > 0) {
    const size_t end = end_of(low);
    if (end < text.size() && !IsPathSeparator(text[end])) --low;
  }
  return low;
}

}  // namespace plenzor::platform
