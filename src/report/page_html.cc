/*
 * Small builders for the page's HTML pieces: names, hover texts, signed changes, coordinates and
 * table cells. The cell builders take the tag as an argument, so the same figures can fill table
 * cells or spans.
 */
#include "report/page_html.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "report/page_figures.h"
#include "report/usage_page.h"

namespace plenzor::report {

std::string Name(std::string_view bytes) {
  // The bdi element isolates the name's text direction, so a right-to-left name does not reorder
  // the text around it.
  return "<bdi>" + HtmlText(bytes) + "</bdi>";
}

std::string SizeHover(int64_t bytes) {
  const std::string exact = ExactBytes(bytes);
  // Below 1024 bytes either way the short form is in bytes too and would merely repeat the exact
  // one; 4096 gives "4.0 KiB (4,096 bytes)".
  return bytes > -1024 && bytes < 1024 ? exact
                                       : SizeText(bytes) + " (" + exact + ")";
}

std::string ChangeText(int64_t change) {
  if (change == 0) return "0";
  // Negating in unsigned arithmetic is defined for the smallest int64_t as well.
  const uint64_t size = change < 0 ? 0 - static_cast<uint64_t>(change)
                                   : static_cast<uint64_t>(change);
  // The magnitude of the smallest figure is one past the largest.
  const int64_t shown = static_cast<int64_t>(
      std::min<uint64_t>(size, std::numeric_limits<int64_t>::max()));
  // The value passed on is never negative, so the sign written here is the only one.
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

void FigureCells(std::string& out, std::string_view tag, int64_t files,
                 int64_t bytes, int64_t disk_space, int64_t volume) {
  // The class attribute is left open so that the last cell can add a second class to it.
  const std::string open = "<" + std::string(tag) + " class=\"num";
  const std::string close = "</" + std::string(tag) + ">";
  out += open + "\">" + PageFigure(files) + close;
  out += SizeElement(tag, "num", bytes);
  out += SizeElement(tag, "num", disk_space);
  out += open + " share\">" + PercentText(disk_space, volume) + close;
}

void FigureCells(std::string& out, std::string_view tag,
                 const UsageFigures& figures, int64_t volume) {
  FigureCells(out, tag, figures.files, figures.bytes, figures.disk_space,
              volume);
}

std::string ChangeCell(std::string_view tag, const UsageGrowth* growth,
                       Presence presence, int64_t change) {
  // Without a run to compare with, no cell is written at all, not even an empty one.
  if (growth == nullptr || !growth->has_previous) return {};
  return "<" + std::string(tag) + " class=\"num\">" +
         (presence == Presence::kNew ? std::string("new ") : std::string()) +
         ChangeText(change) + "</" + std::string(tag) + ">";
}

}  // namespace plenzor::report
