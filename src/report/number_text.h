// The text forms of numbers in every line the program writes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace plenzor::report {

// Numeric print item: sign place (blank or "-"), digits, one trailing blank.
std::string NumericItem(int64_t value);
// Plain number text: the numeric print item without the trailing blank.
std::string NumberText(int64_t value);
// The same two, written into a buffer of the caller's: no text is made.
using NumberBuffer = std::array<char, 24>;  // sign, 20 digits, blank
std::string_view NumericItem(int64_t value, NumberBuffer& buffer);
std::string_view NumberText(int64_t value, NumberBuffer& buffer);
// A mask of "#" and "," (e.g. "#,###,###,###"): right-aligned in the mask's
// width, digits grouped when the mask holds a ","; a value too wide gives
// "%" and the text with no fill.
std::string MaskedNumber(std::string_view mask, int64_t value);
// The same for a number given as its decimal digits and its sign.
std::string MaskedDigits(std::string_view mask, bool negative,
                         std::string digits);
std::string TrimLeadingBlanks(std::string_view text);
// A value without its sign, unsigned so the most negative value has one too.
uint64_t Magnitude(int64_t value);

}  // namespace plenzor::report
