// The plain sub-directories a directory search returns: entries whose
// attribute byte is exactly 10h (a directory with no other bit), in the
// order the search returns them, without "." and "..".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"

namespace plenzor::scan {

inline constexpr uint8_t kSearchDirectories = 0x10;

// Names that begin with a full stop are ordinary names here; only the
// entries "." and ".." are passed over.
bool IsSelfOrParent(std::string_view name);

// Lists with the DOS search of the directory's sub-directories into names,
// in the room it has (the walk lends a list a level). A search that finds
// nothing gives an empty list. One that fails for another reason (the
// directory could not be read) sets failure: the list is then incomplete,
// and the caller must say so rather than count less in silence.
void ListSubDirectories(platform::Dos& dos, std::string_view pattern,
                        std::vector<std::string>& names,
                        platform::DosError& failure);

// Whether a search error only means that no (more) entry matched.
bool SearchFoundNoMore(platform::DosError error);

}  // namespace plenzor::scan
