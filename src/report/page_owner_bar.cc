/*
 * Turns a block's or directory's merged owners into SVG rectangles laid end to end. Each table
 * index is translated to its volume-wide rank, which picks both colour and position, so an owner
 * looks the same in every bar. Owners ranked beyond the coloured ones are pooled into a single
 * last piece.
 */
#include "report/page_owner_bar.h"

#include <cstdint>
#include <map>
#include <string_view>

#include "report/owner_colours.h"
#include "report/page_html.h"
#include "report/usage_page.h"

namespace plenzor::report {

std::string OwnerName(const OwnerTable& owners, size_t index) {
  return index < owners.OwnerCount() ? owners.Entry(index + 1).OwnerName
                                     : std::string("?");
}

std::string OthersLabel(size_t count) {
  return std::to_string(count) +
         (count == 1 ? " other owner" : " other owners");
}

void OwnerPieces(std::string& out, const BlockOwners& merged,
                 const OwnerTable& owners, const OwnerRanks& ranks,
                 double scale, const PieceTitle& title) {
  struct Piece {
    std::string who;
    std::string_view colour;
    UsageFigures figures;
  };
  std::map<size_t, Piece> by_rank;
  Piece others{{}, kOthersColour, {}};
  size_t other_count = 0;
  for (const auto& [index, figures] : merged) {
    const size_t rank = ranks.Rank(index);
    if (rank < kColouredOwners) {
      // Made HTML text here because the title is later written into the markup unchanged.
      by_rank[rank] = {HtmlText(OwnerName(owners, index)), OwnerColour(rank),
                       figures};
    } else {
      others.figures.Add(figures);
      ++other_count;
    }
  }
  if (other_count > 0) {
    others.who = OthersLabel(other_count);
    // Coloured ranks are all below this key, so the pooled piece sorts last.
    by_rank[kColouredOwners] = others;
  }
  // Each piece starts where the one before it ended, rounded alike, so
  // the pieces leave no gap between them.
  double start = 0;
  int64_t before = 0;
  for (const auto& [rank, piece] : by_rank) {
    // Summed in whole bytes, so rounding does not build up. Sizes 30 and 10 at scale 0.5 give
    // pieces from 0 to 15 and 15 to 20.
    before += piece.figures.disk_space;
    const double end = static_cast<double>(before) * scale;
    if (piece.figures.disk_space > 0) {
      out += "<rect x=\"" + Coordinate(start) + "\" width=\"" +
             Coordinate(end - start) + "\" height=\"1\" fill=\"" +
             std::string(piece.colour) + "\"><title>" +
             title(piece.who, piece.figures) + "</title></rect>";
    }
    start = end;
  }
}

}  // namespace plenzor::report
