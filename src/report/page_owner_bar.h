// A bar of the page split by owner, as the block bars and the rows of the
// kept directories draw it, and the owners' names it shows: the coloured
// owners each by name, the rest as one grey count.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "common/usage_figures.h"
#include "report/owner_table.h"
#include "report/page_order.h"

namespace plenzor::report {

// The name of the owner at 0-based `index` of the table, "?" past its end.
std::string OwnerName(const OwnerTable& owners, size_t index);

// "1 other owner", "2 other owners".
std::string OthersLabel(size_t count);

// A piece's hover text from whose it is (HTML text) and its figures.
using PieceTitle =
    std::function<std::string(const std::string& who, const UsageFigures&)>;

// A bar's pieces: one per coloured owner in the volume's rank order, then
// one grey piece for the others, each `scale` units per byte of disk space
// and titled by `title` (who, figures).
void OwnerPieces(std::string& out, const BlockOwners& merged,
                 const OwnerTable& owners, const OwnerRanks& ranks,
                 double scale, const PieceTitle& title);

}  // namespace plenzor::report
