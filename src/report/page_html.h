// Small pieces of HTML that every part of the page uses alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/usage_figures.h"
#include "report/usage_growth.h"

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

// Files, file size, disk space and its share of the volume, as cells of
// `tag`: "td" in a table, "span" in a row of the folded blocks.
void FigureCells(std::string& out, std::string_view tag, int64_t files,
                 int64_t bytes, int64_t disk_space, int64_t volume);
void FigureCells(std::string& out, std::string_view tag,
                 const UsageFigures& figures, int64_t volume);

// A cell of `tag` holding a disk space's change, "new" before it for what
// the earlier run lacked; nothing without an earlier run.
std::string ChangeCell(std::string_view tag, const UsageGrowth* growth,
                       Presence presence, int64_t change);

}  // namespace plenzor::report
