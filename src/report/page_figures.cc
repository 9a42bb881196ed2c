/*
 * Turns counts, byte sizes and shares into short text for the HTML page. Signs are split off first
 * and the arithmetic is done on unsigned magnitudes in integers, so the full int64_t range works,
 * the smallest value included.
 */
#include "report/page_figures.h"

#include <cstdio>
#include <string_view>

#include "report/number_text.h"
#include "report/report_layout.h"

namespace plenzor::report {
namespace {

// Digits grouped by threes: the magnitude may be one more than the largest
// int64_t, which MaskedNumber cannot take.
std::string Grouped(uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: 1234567 gets one
    // before the 2 and one before the 5.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

}  // namespace

std::string PageFigure(int64_t value) {
  return TrimLeadingBlanks(MaskedNumber(kPageFigureMask, value));
}

std::string SizeText(int64_t bytes) {
  static constexpr std::string_view kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  const std::string sign = bytes < 0 ? "-" : "";
  const uint64_t size = Magnitude(bytes);
  if (size < 1024) return sign + Grouped(size) + " B";
  // Tenths of the unit, rounded half up, in integers: no double can hold
  // every figure a counter reaches.
  size_t unit = 0;
  unsigned __int128 scale = 1024;
  // Adding half the scale before dividing rounds half up. The product needs 128 bits, since ten
  // times a magnitude near 2^63 overflows 64.
  auto tenths = [&] {
    return (static_cast<unsigned __int128>(size) * 10 + scale / 2) / scale;
  };
  // The test uses the rounded figure, not the raw size: 1048575 bytes give 10240 tenths of a KiB,
  // so the loop moves on and the text is 1.0 MiB. At TiB it stops and the number simply grows.
  while (unit + 1 < std::size(kUnits) && tenths() >= 10240) {
    ++unit;
    scale *= 1024;
  }
  const auto rounded = static_cast<uint64_t>(tenths());
  return sign + Grouped(rounded / 10) + "." + std::to_string(rounded % 10) +
         " " + std::string(kUnits[unit]);
}

std::string ExactBytes(int64_t bytes) {
  return (bytes < 0 ? "-" : "") + Grouped(Magnitude(bytes)) +
         (bytes == 1 || bytes == -1 ? " byte" : " bytes");
}

std::string SizeElement(std::string_view tag, std::string_view css_class,
                        int64_t bytes) {
  return "<" + std::string(tag) + " class=\"" + std::string(css_class) +
         "\" title=\"" + ExactBytes(bytes) + "\">" + SizeText(bytes) + "</" +
         std::string(tag) + ">";
}

std::string PercentText(int64_t part, int64_t whole) {
  if (whole <= 0 || part == 0) return "0.0%";
  const auto tenths = static_cast<unsigned __int128>(Magnitude(part)) * 1000;
  // For 2 of 3 this is (2000 + 1) / 3 = 667 tenths, shown as 66.7%.
  const auto rounded =
      static_cast<uint64_t>((tenths + static_cast<uint64_t>(whole) / 2) /
                            static_cast<uint64_t>(whole));
  const std::string sign = part < 0 ? "-" : "";
  if (rounded == 0) return sign + "<0.1%";
  return sign + Grouped(rounded / 10) + "." + std::to_string(rounded % 10) +
         "%";
}

}  // namespace plenzor::report
