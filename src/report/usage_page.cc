/*
 * Builds the page as one string that UsagePage starts and each section writer appends to, so the
 * order of the calls is the order on the page. Owners are ranked once, and that ranking gives the
 * legend, the bars and both tables the same colours. Changes since an earlier run arrive per owner
 * ID; they are summed by name before a cell is written, as the rows are by name too. Text from
 * outside passes through HtmlText or Name on its way out, while lookups use the raw name.
 */
#include "report/usage_page.h"

#include <algorithm>
#include <map>
#include <vector>

#include "report/directory_usage.h"
#include "report/export_name.h"
#include "report/owner_colours.h"
#include "report/page_directories.h"
#include "report/page_figures.h"
#include "report/page_growth.h"
#include "report/page_html.h"
#include "report/page_order.h"
#include "report/page_owner_bar.h"
#include "report/usage_growth.h"

namespace plenzor::report {
namespace {

// Nothing may be fetched or run: styles inline only, images only as data.
constexpr std::string_view kPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:";

// The column counts here must match the cells written below: .bars has four for name, bar, size
// and share, .cols five for the name and four figures, and .cols.chg a sixth for the change. The
// text goes into a style element as it is, so it must never hold that element's end tag. The raw
// string keeps the backslashes of the \25B8 and \25BE markers for CSS to read.
constexpr std::string_view kStyle = R"css(
:root{color-scheme:light;font:14px/1.45 system-ui,"Segoe UI",Roboto,"DejaVu Sans",sans-serif;color:#1d2733;background:#fff}
body{margin:24px auto;max-width:1000px;padding:0 16px}
h1{font-size:20px;margin:0}
h2{font-size:16px;margin:28px 0 10px;padding-bottom:4px;border-bottom:1px solid #d5dbe3}
.notice,.run,.hint{margin:2px 0;color:#56606b}
.run b{color:#1d2733}
.totals{display:flex;gap:12px;margin:16px 0 0}
.totals div{flex:1;padding:8px 12px;border:1px solid #d5dbe3;border-radius:6px;background:#f6f8fa}
.totals span{display:block;font-size:12px;color:#56606b;text-transform:uppercase;letter-spacing:.04em}
.totals strong{font-size:22px;font-variant-numeric:tabular-nums}
.warn{margin:12px 0 0;padding:8px 12px;border:1px solid #f0b35a;border-radius:6px;background:#fff4e5}
.legend{display:flex;flex-wrap:wrap;gap:4px 16px;margin:0 0 12px;padding:0;list-style:none}
.sw{display:inline-block;width:10px;height:10px;margin-right:6px;border-radius:2px}
.bars{display:grid;grid-template-columns:minmax(6em,max-content) minmax(200px,1fr) max-content max-content;gap:6px 12px;align-items:center}
.bars svg{display:block;width:100%;height:18px;border-radius:3px;background:#eef1f5}
.bars rect:hover{opacity:.7}
.name{max-width:18em;overflow-wrap:anywhere}
.num{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
.share{color:#56606b}
table{width:100%;border-collapse:collapse}
th,td{padding:3px 10px;border-bottom:1px solid #e6eaef;text-align:left;vertical-align:top}
thead th{border-bottom:2px solid #c4ccd6;font-weight:600}
th.num,td.num{text-align:right}
tfoot th,tfoot td{border-top:2px solid #c4ccd6;font-weight:600}
.cols{display:grid;grid-template-columns:minmax(0,1fr) 6em 7.5em 7.5em 7.5em}
.cols.chg{grid-template-columns:minmax(0,1fr) 6em 7.5em 7.5em 7.5em 8.5em}
.cols>*{padding:3px 10px;border-bottom:1px solid #e6eaef}
.cols.head>*{border-bottom:2px solid #c4ccd6;font-weight:600}
.cols .name{max-width:none}
details.block>summary{cursor:pointer;list-style:none;background:#f6f8fa;font-weight:600}
details.block>summary::-webkit-details-marker{display:none}
details.block>summary>.name::before{content:"\25B8\A0";color:#56606b}
details.block[open]>summary>.name::before{content:"\25BE\A0"}
details.block>summary:hover{background:#eef1f5}
details.block .owner{padding-left:28px}
details.dir>summary{cursor:pointer;list-style:none}
details.dir>summary::-webkit-details-marker{display:none}
details.dir>summary>.name>bdi::before{content:"\25B8\A0";color:#56606b}
details.dir[open]>summary>.name>bdi::before{content:"\25BE\A0"}
details.dir>summary:hover{background:#f6f8fa}
.dbar{display:block;width:100%;height:6px;margin-top:2px;background:#eef1f5}
.more{color:#56606b;font-style:italic}
.skip{grid-column:2/-1;color:#56606b}
.grew{display:grid;grid-template-columns:1fr 1fr;gap:12px 24px}
.grew table{font-size:13px}
.up{color:#b3261e}.down{color:#1e7b34}
.line{display:block;width:100%;height:90px;margin:8px 0 0;background:#f6f8fa;border-radius:6px}
)css";

// Gives finished HTML, so callers must not escape it again. The share is of the whole volume even
// when the figures are one owner's within a block: 4,096 of 24,576 bytes reads 16.7%.
std::string FiguresTitle(const UsageFigures& figures, int64_t volume) {
  return "Files: " + PageFigure(figures.files) +
         ", File Size: " + SizeHover(figures.bytes) +
         ", Disk Space: " + SizeHover(figures.disk_space) + ", " +
         PercentText(figures.disk_space, volume) + " of the volume";
}

std::string Swatch(std::string_view colour) {
  return "<span class=\"sw\" style=\"background:" + std::string(colour) +
         "\"></span>";
}

void Header(std::string& out, const ExportRun& run, const PageHeader& header,
            const UsageFigures& totals) {
  out += "<header>\n<h1>" + HtmlText(header.title_line) + "</h1>\n";
  out += "<p class=\"notice\">" + HtmlText(header.notice_line) + "</p>\n";
  // Name wraps the escaped text in a bdi element, so a right-to-left name cannot reorder the words
  // around it.
  out += "<p class=\"run\">Drive <b>" + Name(run.drive) +
         "</b> &#183; Volume path <b>" + Name(run.volume_path) +
         "</b> &#183; Allocation unit <b>" + PageFigure(run.allocation_unit) +
         "</b> bytes</p>\n</header>\n";
  out +=
      "<section class=\"totals\"><div><span>Files</span><strong>" +
      PageFigure(totals.files) + "</strong></div><div><span>File Size</span>" +
      SizeElement("strong", "size", totals.bytes) +
      "</div><div><span>Disk Space</span>" +
      SizeElement("strong", "size", totals.disk_space) + "</div></section>\n";
  if (header.saturated) {
    out +=
        "<p class=\"warn\">Some figures reached their largest value and are "
        "shown at that value</p>\n";
  }
}

// The coloured owners by rank, then the rest as one grey entry.
void Legend(std::string& out, const OwnerTable& owners,
            const OwnerRanks& ranks) {
  out += "<ul class=\"legend\">";
  // With fourteen owners and twelve colours this writes twelve entries and then "2 other owners";
  // with three owners the minimum keeps the loop inside by_size and no grey entry follows.
  const size_t coloured = std::min(kColouredOwners, ranks.by_size.size());
  for (size_t rank = 0; rank < coloured; ++rank) {
    // Entry numbers the owners one higher than by_size does, hence the + 1 here and in the owner
    // table.
    out += "<li>" + Swatch(OwnerColour(rank)) +
           Name(owners.Entry(ranks.by_size[rank] + 1).OwnerName) + "</li>";
  }
  if (ranks.by_size.size() > coloured) {
    out += "<li>" + Swatch(kOthersColour) +
           OthersLabel(ranks.by_size.size() - coloured) + "</li>";
  }
  out += "</ul>\n";
}

// A bar per block, largest block first and as long as its disk space
// against the largest's: a piece per coloured owner in the volume's rank
// order, then one grey piece for the others; hovering a piece shows whose
// it is and its figures.
void Bars(std::string& out, const OwnerByBlock& blocks,
          const OwnerTable& owners, const OwnerRanks& ranks, int64_t volume) {
  const std::vector<size_t> order = BlocksBySize(blocks);
  // A volume with no blocks, or whose largest block takes no disk space, gets scale 0 instead of a
  // division by zero.
  const int64_t largest =
      order.empty() ? 0 : blocks.blocks()[order[0]].totals.disk_space;
  // Units of the 1000-wide view box per byte. With a largest block of 20,480 bytes, an owner's
  // 12,288 bytes become 600 wide and a block of 4,096 bytes fills 200 of the 1000.
  const double scale = largest > 0 ? 1000.0 / static_cast<double>(largest) : 0;
  out += "<div class=\"bars\">\n";
  for (const size_t b : order) {
    const BlockUsage& block = blocks.blocks()[b];
    // Escaped once and used in the label, the bar's title and each piece's title; escaping it
    // again would turn "&amp;" into "&amp;amp;".
    const std::string block_name = HtmlText(block.name);
    out += "<div class=\"name\"><bdi>" + block_name + "</bdi></div>";
    // Without a kept aspect ratio the 1000 by 1 box stretches to whatever width and height the
    // style gives, so positions stay thousandths of the bar. This title covers the whole bar; each
    // piece brings its own.
    out +=
        "<svg viewBox=\"0 0 1000 1\" preserveAspectRatio=\"none\" "
        "role=\"img\"><title>" +
        block_name + ": " + FiguresTitle(block.totals, volume) + "</title>";
    // The owners are merged by name first, so two IDs sharing a name make one piece. The callback
    // adds who unescaped, so it must already be HTML when it arrives.
    OwnerPieces(out, OwnersOf(block, owners), owners, ranks, scale,
                [&](const std::string& who, const UsageFigures& figures) {
                  return who + " in " + block_name + ": " +
                         FiguresTitle(figures, volume);
                });
    out += "</svg>" + SizeElement("div", "num", block.totals.disk_space) +
           "<div class=\"num share\">" +
           PercentText(block.totals.disk_space, volume) + "</div>\n";
  }
  out += "</div>\n";
}

// A name's change in disk space over a list of owners and their changes,
// the gone of that name taken off too; whether all of that name are new.
struct NameChange {
  int64_t change = 0;
  // Starts true because each owner's presence is ANDed in. An entry is made only when an owner is
  // met, so true never stands for a name without owners.
  bool all_new = true;
};
std::map<std::string, NameChange> ChangesByName(
    const std::vector<OwnerUsage>& owners, const std::vector<Change>& changes,
    const std::vector<OwnerUsage>& gone) {
  std::map<std::string, NameChange> by_name;
  // The two lists run in parallel: changes[i] belongs to owners[i], so changes must be at least as
  // long as owners. IDs that share a name add up in one entry.
  for (size_t i = 0; i < owners.size(); ++i) {
    NameChange& item = by_name[owners[i].name];
    item.change += changes[i].by.disk_space;
    item.all_new &= changes[i].presence == Presence::kNew;
  }
  for (const OwnerUsage& owner : gone) {
    // A name lives on if another of its IDs is still here. If ID 8 is gone with 8,192 bytes and ID
    // 7 of the same name is new with 4,096, the name's change is -4,096 and it is not new. A name
    // with no ID left has no row, so it is passed over.
    if (const auto found = by_name.find(owner.name); found != by_name.end()) {
      found->second.change -= owner.figures.disk_space;
      found->second.all_new = false;
    }
  }
  return by_name;
}

std::string NameChangeCell(std::string_view tag, const UsageGrowth* growth,
                           const std::map<std::string, NameChange>& changes,
                           const std::string& name) {
  // The same condition as in FigureHeadings, so a row has a change cell exactly when the heading
  // has one.
  if (growth == nullptr || !growth->has_previous) return {};
  const auto found = changes.find(name);
  if (found == changes.end()) {
    // An empty cell keeps the row as long as the heading when no change is known for the name.
    return "<" + std::string(tag) + "></" + std::string(tag) + ">";
  }
  return ChangeCell(tag, growth,
                    found->second.all_new ? Presence::kNew : Presence::kSame,
                    found->second.change);
}

// The tag is "span" for the grid of blocks and "th" for the owner table. The order must be that in
// which FigureCells writes its figures.
std::string FigureHeadings(std::string_view tag, const UsageGrowth* growth) {
  std::string out;
  for (const std::string_view heading :
       {"Files", "File Size", "Disk Space", "% of volume"}) {
    out += "<" + std::string(tag) + " class=\"num\">" + std::string(heading) +
           "</" + std::string(tag) + ">";
  }
  if (growth != nullptr && growth->has_previous) {
    out += "<" + std::string(tag) + " class=\"num\">Change</" +
           std::string(tag) + ">";
  }
  return out;
}

// Each block, largest first, folded to one row of its totals; opened, its
// owners by their disk space in it. No script: <details> folds by itself,
// and every name is in the page, folded or not.
void BlockTable(std::string& out, const OwnerByBlock& blocks,
                const OwnerTable& owners, const OwnerRanks& ranks,
                int64_t volume, const UsageGrowth* growth,
                const PageDirectories& plan) {
  const bool compared = growth != nullptr && growth->has_previous;
  const std::string row =
      compared ? "<div class=\"cols chg\">" : "<div class=\"cols\">";
  // The character reference 9656 is 25B8 in hex, the marker the style draws before a closed fold.
  out += plan.usage == nullptr
             ? "<p class=\"hint\">Each block opens to its owners.</p>\n"
             : "<p class=\"hint\">Each block opens to its owners, then its "
               "sub-directories, largest first; a sub-directory with a "
               "&#9656; opens to its own.</p>\n";
  out += "<div class=\"cols head" + std::string(compared ? " chg" : "") +
         "\"><span>Directory / User/Server</span>" +
         FigureHeadings("span", growth) + "</div>\n";
  // b is the block's place in blocks, not its rank by size, so it also indexes growth->blocks,
  // which must hold this run's blocks in the same order.
  for (const size_t b : BlocksBySize(blocks)) {
    const BlockUsage& block = blocks.blocks()[b];
    out += "<details class=\"block\"><summary class=\"cols" +
           std::string(compared ? " chg" : "") + "\"><span class=\"name\">" +
           Name(block.name) + "</span>";
    FigureCells(out, "span", block.totals, volume);
    if (compared) {
      out += ChangeCell("span", growth, growth->blocks[b].block.presence,
                        growth->blocks[b].block.by.disk_space);
    }
    out += "</summary>\n";
    // Worked out from block.owners, which is per ID and parallel to the growth lists, not from the
    // merged owners below, which are keyed by their place in the owner table. The name joins the
    // two.
    const std::map<std::string, NameChange> changes =
        compared ? ChangesByName(block.owners, growth->blocks[b].owners,
                                 growth->blocks[b].gone)
                 : std::map<std::string, NameChange>{};
    const BlockOwners merged = OwnersOf(block, owners);
    for (const size_t index : BlockOwnersBySize(merged)) {
      const std::string name = OwnerName(owners, index);
      // The colour follows the owner's rank in the whole volume, not its place in this block, so
      // it matches the bars.
      out += row + "<span class=\"name owner\">" +
             Swatch(OwnerColour(ranks.Rank(index))) + Name(name) + "</span>";
      FigureCells(out, "span", merged.at(index), volume);
      out += NameChangeCell("span", growth, changes, name);
      out += "</div>\n";
    }
    // The root's own files (block 0) are in no kept directory.
    if (b != 0) {
      // Written before the closing tag, so the sub-directories fold away with their block and
      // stand below its owners.
      BlockDirectoryRows(out, plan, block.name, owners, ranks, volume, growth);
    }
    out += "</details>\n";
  }
}

// Every owner, largest first, each in its colour, then the totals.
void OwnerTableSection(std::string& out, const OwnerTable& owners,
                       const OwnerRanks& ranks, const UsageFigures& totals,
                       const OwnerByBlock& blocks, const UsageGrowth* growth) {
  const bool compared = growth != nullptr && growth->has_previous;
  // The changes over the whole run, by the same merging as within a block; RunOwners must be in
  // step with growth->owners.
  const std::map<std::string, NameChange> changes =
      compared ? ChangesByName(blocks.RunOwners(), growth->owners,
                               growth->gone_owners)
               : std::map<std::string, NameChange>{};
  // The total row is measured against itself, so it reads 100.0% on a volume with any disk space
  // in use.
  const int64_t volume = totals.disk_space;
  out += "<table class=\"owners\">\n<thead><tr><th>User/Server</th>" +
         FigureHeadings("th", growth) + "</tr></thead>\n<tbody>\n";
  for (size_t rank = 0; rank < ranks.by_size.size(); ++rank) {
    const OwnerEntry& owner = owners.Entry(ranks.by_size[rank] + 1);
    out += "<tr><td class=\"name\">" + Swatch(OwnerColour(rank)) +
           Name(owner.OwnerName) + "</td>";
    FigureCells(out, "td", owner.figures.files, owner.figures.bytes,
                owner.figures.disk_space, volume);
    // Looked up by the raw name, as ChangesByName keys it; the escaped form would miss names
    // holding markup characters.
    out += NameChangeCell("td", growth, changes, owner.OwnerName);
    out += "</tr>\n";
  }
  out += "</tbody>\n<tfoot><tr><th>Total</th>";
  FigureCells(out, "td", totals.files, totals.bytes, totals.disk_space, volume);
  if (compared) {
    // The total is passed as kSame because a volume with an earlier run is never new.
    out +=
        ChangeCell("td", growth, Presence::kSame, growth->totals.by.disk_space);
  }
  out += "</tr></tfoot>\n</table>\n";
}

}  // namespace

bool IsHtmlExportName(std::string_view name) {
  // The match is case-sensitive, so the caller must pass the name upper-cased. Both endings are
  // tested because ".HTML" does not end in ".HTM"; a directory called "A.HTML" earlier in the path
  // does not count.
  return name.ends_with(".HTML") || name.ends_with(".HTM");
}

std::string HtmlText(std::string_view bytes) {
  // Runs first to replace control bytes and invalid UTF-8 by "%" and hex, so the loop below has
  // only markup characters to deal with.
  const std::string name = ExportName(bytes);
  std::string out;
  out.reserve(name.size());
  // Going byte by byte cannot split a character: the five escaped ones are ASCII, and every byte
  // of a longer UTF-8 sequence is 80h or above. The single pass leaves the "&" of a reference it
  // has just written alone.
  for (const char c : name) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string UsagePage(const ExportRun& run, const PageHeader& header,
                      const OwnerByBlock& blocks, const OwnerTable& owners,
                      const UsageFigures& totals, const UsageGrowth* growth,
                      const DirectoryUsage* directories) {
  // The policy stands before the style because a policy in a meta element does not govern what
  // precedes it. It fits the double-quoted attribute as it uses only single quotes. The title
  // takes HtmlText and not Name, since a title holds text only and would show the bdi tags.
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
      std::string(kPolicy) +
      "\">\n<meta name=\"viewport\" content=\"width=device-width\">\n<title>" +
      HtmlText(run.drive) + " " + HtmlText(run.volume_path) + " - " +
      HtmlText(header.title_line) + "</title>\n<style>" + std::string(kStyle) +
      "</style>\n</head>\n<body>\n";
  const OwnerRanks ranks = RankOwners(owners);
  const int64_t volume = totals.disk_space;
  Header(out, run, header, totals);
  // The growers and the change columns need an earlier run to compare with; the line below is
  // drawn from growth->line and needs only that growth was given.
  if (growth != nullptr && growth->has_previous) {
    GrowthSection(out, run, blocks, *growth);
  }
  if (growth != nullptr) DiskSpaceLine(out, growth->line);
  out += "<h2>Disk space by block</h2>\n";
  Legend(out, owners, ranks);
  Bars(out, blocks, owners, ranks, volume);
  out += "<h2>Blocks by owner</h2>\n";
  BlockTable(out, blocks, owners, ranks, volume, growth,
             PlanDirectories(directories));
  out += "<h2>Owners</h2>\n";
  OwnerTableSection(out, owners, ranks, totals, blocks, growth);
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace plenzor::report
