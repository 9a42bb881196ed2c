// The colour of an owner on the page, by its rank in the volume's disk
// space: the largest twelve each their own colour, told apart with any of
// the common colour-vision deficiencies, and every other owner one grey,
// so that a page of many owners shows no two that look alike.
#pragma once

#include <cstddef>
#include <string_view>

namespace plenzor::report {

inline constexpr size_t kColouredOwners = 12;
inline constexpr std::string_view kOthersColour = "#bbbbbb";

// The colour of the owner of 0-based rank `rank`.
std::string_view OwnerColour(size_t rank);

}  // namespace plenzor::report
