#include "report/page_html.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "report/page_figures.h"
#include "report/usage_page.h"

namespace plenzor::report {

std::string Name(std::string_view bytes) {
  return "<bdi>" + HtmlText(bytes) + "</bdi>";
}

std::string SizeHover(int64_t bytes) {
  const std::string exact = ExactBytes(bytes);
  return bytes > -1024 && bytes < 1024 ? exact
                                       : SizeText(bytes) + " (" + exact + ")";
}

std::string ChangeText(int64_t change) {
  if (change == 0) return "0";
  const uint64_t size = change < 0 ? 0 - static_cast<uint64_t>(change)
                                   : static_cast<uint64_t>(change);
  // The magnitude of the smallest figure is one past the largest.
  const int64_t shown = static_cast<int64_t>(
      std::min<uint64_t>(size, std::numeric_limits<int64_t>::max()));
  const std::string sign = change < 0 ? "&#8722;" : "+";
  return std::string(change < 0 ? "<span class=\"down\""
                                : "<span class=\"up\"") +
         " title=\"" + sign + ExactBytes(shown) + "\">" + sign +
         SizeText(shown) + "</span>";
}

std::string Coordinate(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace plenzor::report
