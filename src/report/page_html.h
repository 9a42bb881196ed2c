// Small pieces of HTML that every part of the page uses alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plenzor::report {

// A name as an element's text, kept in its own direction so that a name
// holding right-to-left marks cannot reorder the figures beside it.
std::string Name(std::string_view bytes);

// A size for hover text, where no title can nest: the unit and the bytes
// ("4.0 KiB (4,096 bytes)"), or the bytes alone under 1 KiB.
std::string SizeHover(int64_t bytes);

// A change, signed, in units with its exact bytes on hover, with a class
// that colours growth and shrinking; "0" for none.
std::string ChangeText(int64_t change);

// An SVG coordinate with two decimals.
std::string Coordinate(double value);

}  // namespace plenzor::report
