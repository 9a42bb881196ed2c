/*
 * Turns signed 64-bit numbers into text, as print items with a sign place or right-aligned in a
 * mask. Both forms handle the sign apart from the unsigned magnitude. The overloads that take a
 * buffer return views into it, good until it is reused or gone; the others copy the text out of a
 * local buffer.
 */
#include "report/number_text.h"

#include <algorithm>
#include <charconv>

namespace plenzor::report {
namespace {

std::string Digits(uint64_t magnitude) {
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, magnitude).ptr;
  return std::string(buffer, end);
}

std::string Grouped(std::string_view digits) {
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  // The first group takes the digits left over from threes, or a full three: "1234567" gives "1",
  // then ",234" and ",567".
  size_t lead = digits.size() % 3;
  if (lead == 0) lead = 3;
  out.append(digits.substr(0, lead));
  for (size_t at = lead; at < digits.size(); at += 3) {
    out.push_back(',');
    out.append(digits.substr(at, 3));
  }
  return out;
}

}  // namespace

uint64_t Magnitude(int64_t value) {
  // Subtracting as unsigned is defined for INT64_MIN too and gives 9223372036854775808.
  return value < 0 ? 0 - static_cast<uint64_t>(value)
                   : static_cast<uint64_t>(value);
}

std::string MaskedDigits(std::string_view mask, bool negative,
                         std::string digits) {
  std::string text =
      mask.find(',') != std::string_view::npos ? Grouped(digits) : digits;
  if (negative) text.insert(text.begin(), '-');
  // With the mask "#,###", 1234 just fits as "1,234", while -1234 needs six places and gives
  // "%-1,234".
  if (text.size() > mask.size()) return "%" + text;
  return std::string(mask.size() - text.size(), ' ') + text;
}

std::string_view NumberText(int64_t value, NumberBuffer& buffer) {
  buffer[0] = value < 0 ? '-' : ' ';
  // The last place stays free for the print item's blank.
  char* end = std::to_chars(buffer.data() + 1,
                            buffer.data() + buffer.size() - 1, Magnitude(value))
                  .ptr;
  return std::string_view(buffer.data(),
                          static_cast<size_t>(end - buffer.data()));
}

std::string NumberText(int64_t value) {
  NumberBuffer buffer;
  return std::string(NumberText(value, buffer));
}

std::string_view NumericItem(int64_t value, NumberBuffer& buffer) {
  // The longest text is a sign and 19 digits, 20 characters, so the blank fits in the 24.
  const size_t size =
      std::min(NumberText(value, buffer).size(), buffer.size() - 1);
  buffer[size] = ' ';
  return std::string_view(buffer.data(), size + 1);
}

std::string NumericItem(int64_t value) {
  NumberBuffer buffer;
  return std::string(NumericItem(value, buffer));
}

std::string MaskedNumber(std::string_view mask, int64_t value) {
  return MaskedDigits(mask, value < 0, Digits(Magnitude(value)));
}

std::string TrimLeadingBlanks(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::string();
  return std::string(text.substr(first));
}

}  // namespace plenzor::report
