#include "report/usage_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "report/export_name.h"
#include "report/number_text.h"
#include "report/report_layout.h"
#include "report/usage_growth.h"

namespace plenzor::report {
namespace {

// Nothing may be fetched or run: styles inline only, images only as data.
constexpr std::string_view kPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:";

constexpr std::string_view kStyle = R"css(
:root{color-scheme:light;font:14px/1.45 system-ui,"Segoe UI",Roboto,"DejaVu Sans",sans-serif;color:#1d2733;background:#fff}
body{margin:24px auto;max-width:1000px;padding:0 16px}
h1{font-size:20px;margin:0}
h2{font-size:16px;margin:28px 0 10px;padding-bottom:4px;border-bottom:1px solid #d5dbe3}
.notice,.run{margin:2px 0;color:#56606b}
.run b{color:#1d2733}
.totals{display:flex;gap:12px;margin:16px 0 0}
.totals div{flex:1;padding:8px 12px;border:1px solid #d5dbe3;border-radius:6px;background:#f6f8fa}
.totals span{display:block;font-size:12px;color:#56606b;text-transform:uppercase;letter-spacing:.04em}
.totals strong{font-size:22px;font-variant-numeric:tabular-nums}
.warn{margin:12px 0 0;padding:8px 12px;border:1px solid #f0b35a;border-radius:6px;background:#fff4e5}
.legend{display:flex;flex-wrap:wrap;gap:4px 16px;margin:0 0 12px;padding:0;list-style:none}
.sw{display:inline-block;width:10px;height:10px;margin-right:6px;border-radius:2px}
.bars{display:grid;grid-template-columns:minmax(6em,max-content) minmax(200px,1fr) max-content;gap:6px 12px;align-items:center}
.bars svg{display:block;width:100%;height:18px;border-radius:3px;background:#eef1f5}
.bars rect:hover{opacity:.7}
.name{max-width:18em;overflow-wrap:anywhere}
.num{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
table{width:100%;border-collapse:collapse}
th,td{padding:3px 10px;border-bottom:1px solid #e6eaef;text-align:left;vertical-align:top}
thead th{border-bottom:2px solid #c4ccd6;font-weight:600}
th.num,td.num{text-align:right}
tbody.block tr:first-child{background:#f6f8fa;font-weight:600}
tfoot th,tfoot td{border-top:2px solid #c4ccd6;font-weight:600}
.grew{display:grid;grid-template-columns:1fr 1fr;gap:12px 24px}
.grew table{font-size:13px}
.up{color:#b3261e}.down{color:#1e7b34}
.line{display:block;width:100%;height:90px;margin:8px 0 0;background:#f6f8fa;border-radius:6px}
)css";

// Ten colours told apart at a glance, then hues spread by the golden angle.
std::string OwnerColour(size_t index) {
  static constexpr std::string_view kPalette[] = {
      "#4e79a7", "#f28e2b", "#e15759", "#76b7b2", "#59a14f",
      "#edc948", "#b07aa1", "#ff9da7", "#9c755f", "#bab0ac"};
  if (index < std::size(kPalette)) return std::string(kPalette[index]);
  char text[32];
  std::snprintf(text, sizeof text, "hsl(%d,50%%,55%%)",
                static_cast<int>(std::fmod(index * 137.508, 360.0)));
  return text;
}

std::string Figure(int64_t value) {
  return TrimLeadingBlanks(MaskedNumber(kPageFigureMask, value));
}

// A name as an element's text, kept in its own direction so that a name
// holding right-to-left marks cannot reorder the figures beside it.
std::string Name(std::string_view bytes) {
  return "<bdi>" + HtmlText(bytes) + "</bdi>";
}

std::string FiguresTitle(const UsageFigures& figures) {
  return "Files: " + Figure(figures.files) +
         ", File Size: " + Figure(figures.bytes) +
         ", Disk Space: " + Figure(figures.disk_space);
}

// Files, file size and disk space, as the report's columns have them.
void FigureCells(std::string& out, int64_t files, int64_t bytes,
                 int64_t disk_space) {
  for (const int64_t value : {files, bytes, disk_space}) {
    out += "<td class=\"num\">" + Figure(value) + "</td>";
  }
}

void FigureCells(std::string& out, const UsageFigures& figures) {
  FigureCells(out, figures.files, figures.bytes, figures.disk_space);
}

// A change, signed, with a class that colours growth and shrinking.
std::string ChangeText(int64_t change) {
  if (change == 0) return "0";
  const uint64_t size = change < 0 ? 0 - static_cast<uint64_t>(change)
                                   : static_cast<uint64_t>(change);
  return std::string(change < 0 ? "<span class=\"down\">&#8722;"
                                : "<span class=\"up\">+") +
         Figure(static_cast<int64_t>(size)) + "</span>";
}

std::string ChangeCell(const UsageGrowth* growth, Presence presence,
                       int64_t change) {
  if (growth == nullptr || !growth->has_previous) return {};
  return "<td class=\"num\">" +
         (presence == Presence::kNew ? std::string("new ") : std::string()) +
         ChangeText(change) + "</td>";
}

std::string Swatch(size_t owner_index) {
  return "<span class=\"sw\" style=\"background:" + OwnerColour(owner_index) +
         "\"></span>";
}

// One block's owners merged by name, keyed by their 0-based place in the
// owner table. A name the table lacks (none should) comes after them all.
using BlockOwners = std::map<size_t, UsageFigures>;

BlockOwners OwnersOf(const BlockUsage& block, const OwnerTable& owners) {
  BlockOwners merged;
  for (const OwnerUsage& owner : block.owners) {
    const size_t place = owners.FindOwner(owner.name);
    merged[place == 0 ? owners.OwnerCount() : place - 1].Add(owner.figures);
  }
  return merged;
}

std::string OwnerName(const OwnerTable& owners, size_t index) {
  return index < owners.OwnerCount() ? owners.Entry(index + 1).OwnerName
                                     : std::string("?");
}

std::string Coordinate(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

void Header(std::string& out, const ExportRun& run, const PageHeader& header,
            const GrandTotals& totals) {
  out += "<header>\n<h1>" + HtmlText(header.title_line) + "</h1>\n";
  out += "<p class=\"notice\">" + HtmlText(header.notice_line) + "</p>\n";
  out += "<p class=\"run\">Drive <b>" + Name(run.drive) +
         "</b> &#183; Volume path <b>" + Name(run.volume_path) +
         "</b> &#183; Allocation unit <b>" + Figure(run.allocation_unit) +
         "</b> bytes</p>\n</header>\n";
  out += "<section class=\"totals\">";
  const std::pair<std::string_view, int64_t> items[] = {
      {"Files", totals.TotalFiles},
      {"File Size", totals.TotalSize},
      {"Disk Space", totals.TotalDiskSpace}};
  for (const auto& [label, value] : items) {
    out += "<div><span>" + std::string(label) + "</span><strong>" +
           Figure(value) + "</strong></div>";
  }
  out += "</section>\n";
  if (header.saturated) {
    out +=
        "<p class=\"warn\">Some figures reached their largest value and are "
        "shown at that value</p>\n";
  }
}

void Legend(std::string& out, const OwnerTable& owners) {
  out += "<ul class=\"legend\">";
  for (size_t i = 0; i < owners.OwnerCount(); ++i) {
    out += "<li>" + Swatch(i) + Name(owners.Entry(i + 1).OwnerName) + "</li>";
  }
  out += "</ul>\n";
}

// A bar per block, as long as its disk space against the largest block's,
// one piece per owner; hovering a piece shows its owner and figures.
void Bars(std::string& out, const OwnerByBlock& blocks,
          const OwnerTable& owners) {
  int64_t largest = 0;
  for (const BlockUsage& block : blocks.blocks()) {
    largest = std::max(largest, block.totals.disk_space);
  }
  const double scale = largest > 0 ? 1000.0 / static_cast<double>(largest) : 0;
  out += "<div class=\"bars\">\n";
  for (const BlockUsage& block : blocks.blocks()) {
    const std::string block_name = HtmlText(block.name);
    out += "<div class=\"name\"><bdi>" + block_name + "</bdi></div>";
    out +=
        "<svg viewBox=\"0 0 1000 1\" preserveAspectRatio=\"none\" "
        "role=\"img\"><title>" +
        block_name + ": " + FiguresTitle(block.totals) + "</title>";
    // Each piece starts where the one before it ended, rounded alike, so
    // the pieces leave no gap between them.
    double start = 0;
    int64_t before = 0;
    for (const auto& [index, figures] : OwnersOf(block, owners)) {
      before += figures.disk_space;
      const double end = static_cast<double>(before) * scale;
      if (figures.disk_space > 0) {
        out += "<rect x=\"" + Coordinate(start) + "\" width=\"" +
               Coordinate(end - start) + "\" height=\"1\" fill=\"" +
               OwnerColour(index) + "\"><title>" +
               HtmlText(OwnerName(owners, index)) + " in " + block_name + ": " +
               FiguresTitle(figures) + "</title></rect>";
      }
      start = end;
    }
    out += "</svg><div class=\"num\">" + Figure(block.totals.disk_space) +
           "</div>\n";
  }
  out += "</div>\n";
}

constexpr std::string_view kFigureHeadings =
    "<th class=\"num\">Files</th><th class=\"num\">File Size</th>"
    "<th class=\"num\">Disk Space</th>";

// Each block's totals, then its owners in the owner table's order.
// A name's change in disk space over a list of owners and their changes,
// the gone of that name taken off too; whether all of that name are new.
struct NameChange {
  int64_t change = 0;
  bool all_new = true;
};
std::map<std::string, NameChange> ChangesByName(
    const std::vector<OwnerUsage>& owners, const std::vector<Change>& changes,
    const std::vector<OwnerUsage>& gone) {
  std::map<std::string, NameChange> by_name;
  for (size_t i = 0; i < owners.size(); ++i) {
    NameChange& item = by_name[owners[i].name];
    item.change += changes[i].by.disk_space;
    item.all_new &= changes[i].presence == Presence::kNew;
  }
  for (const OwnerUsage& owner : gone) {
    if (const auto found = by_name.find(owner.name); found != by_name.end()) {
      found->second.change -= owner.figures.disk_space;
      found->second.all_new = false;
    }
  }
  return by_name;
}

std::string NameChangeCell(const UsageGrowth* growth,
                           const std::map<std::string, NameChange>& changes,
                           const std::string& name) {
  if (growth == nullptr || !growth->has_previous) return {};
  const auto found = changes.find(name);
  if (found == changes.end()) return "<td></td>";
  return ChangeCell(growth,
                    found->second.all_new ? Presence::kNew : Presence::kSame,
                    found->second.change);
}

std::string ChangeHeading(const UsageGrowth* growth) {
  return growth != nullptr && growth->has_previous
             ? "<th class=\"num\">Change</th>"
             : "";
}

// Each block's totals, then its owners in the owner table's order; with a
// history, each disk space's change since the run before.
void BlockTable(std::string& out, const OwnerByBlock& blocks,
                const OwnerTable& owners, const UsageGrowth* growth) {
  const bool compared = growth != nullptr && growth->has_previous;
  out +=
      "<table class=\"blocks\">\n<thead><tr><th>Directory</th>"
      "<th>User/Server</th>" +
      std::string(kFigureHeadings) + ChangeHeading(growth) + "</tr></thead>\n";
  for (size_t b = 0; b < blocks.blocks().size(); ++b) {
    const BlockUsage& block = blocks.blocks()[b];
    out += "<tbody class=\"block\"><tr><td class=\"name\">" + Name(block.name) +
           "</td><td></td>";
    FigureCells(out, block.totals);
    if (compared) {
      out += ChangeCell(growth, growth->blocks[b].block.presence,
                        growth->blocks[b].block.by.disk_space);
    }
    out += "</tr>\n";
    const std::map<std::string, NameChange> changes =
        compared ? ChangesByName(block.owners, growth->blocks[b].owners,
                                 growth->blocks[b].gone)
                 : std::map<std::string, NameChange>{};
    for (const auto& [index, figures] : OwnersOf(block, owners)) {
      const std::string name = OwnerName(owners, index);
      out += "<tr><td></td><td class=\"name\">" + Swatch(index) + Name(name) +
             "</td>";
      FigureCells(out, figures);
      out += NameChangeCell(growth, changes, name);
      out += "</tr>\n";
    }
    out += "</tbody>\n";
  }
  out += "</table>\n";
}

// The largest growers: owners (merged by name, as the owner table has
// them) and blocks, by the change of their disk space, largest first, the
// gone among them.
constexpr size_t kGrowers = 10;

struct Grower {
  std::string name;
  int64_t change = 0;
  Presence presence = Presence::kSame;
};

void GrowerTable(std::string& out, std::string_view heading,
                 std::vector<Grower> growers) {
  std::stable_sort(
      growers.begin(), growers.end(),
      [](const Grower& a, const Grower& b) { return a.change > b.change; });
  if (growers.size() > kGrowers) growers.resize(kGrowers);
  out += "<table><thead><tr><th>" + std::string(heading) +
         "</th><th class=\"num\">Disk Space change</th></tr></thead><tbody>";
  for (const Grower& grower : growers) {
    out += "<tr><td class=\"name\">" + Name(grower.name) +
           (grower.presence == Presence::kNew    ? " (new)"
            : grower.presence == Presence::kGone ? " (gone)"
                                                 : "") +
           "</td><td class=\"num\">" + ChangeText(grower.change) + "</td></tr>";
  }
  out += "</tbody></table>";
}

void GrowthSection(std::string& out, const ExportRun& run,
                   const OwnerByBlock& blocks, const UsageGrowth& growth) {
  out += "<section class=\"growth\"><h2>Who grew from " +
         HtmlText(growth.since) + " to " + HtmlText(run.started) + "</h2>\n";
  out += "<p class=\"run\">Total disk space " +
         ChangeText(growth.totals.by.disk_space) + " bytes</p>\n";
  std::map<std::string, Grower> by_name;
  const std::vector<OwnerUsage> owners = blocks.RunOwners();
  for (size_t i = 0; i < owners.size(); ++i) {
    Grower& grower = by_name[owners[i].name];
    grower.name = owners[i].name;
    grower.change += growth.owners[i].by.disk_space;
    if (growth.owners[i].presence == Presence::kNew) {
      grower.presence = Presence::kNew;
    }
  }
  for (const OwnerUsage& gone : growth.gone_owners) {
    Grower& grower = by_name[gone.name];
    grower.name = gone.name;
    grower.change -= gone.figures.disk_space;
    if (grower.presence == Presence::kSame && grower.change < 0) {
      grower.presence = Presence::kGone;
    }
  }
  std::vector<Grower> owner_growers;
  for (auto& [name, grower] : by_name) owner_growers.push_back(grower);
  std::vector<Grower> block_growers;
  for (size_t b = 0; b < blocks.blocks().size(); ++b) {
    block_growers.push_back({blocks.blocks()[b].name,
                             growth.blocks[b].block.by.disk_space,
                             growth.blocks[b].block.presence});
  }
  for (const BlockUsage& gone : growth.gone_blocks) {
    block_growers.push_back(
        {gone.name, -gone.totals.disk_space, Presence::kGone});
  }
  out += "<div class=\"grew\">";
  GrowerTable(out, "User/Server", std::move(owner_growers));
  GrowerTable(out, "Directory", std::move(block_growers));
  out += "</div>\n</section>\n";
}

// The volume's total disk space over the history's last runs, a point each.
void DiskSpaceLine(std::string& out,
                   const std::vector<platform::HistoryPoint>& line) {
  if (line.size() < 2) return;
  int64_t top = 1;
  for (const platform::HistoryPoint& point : line) {
    top = std::max(top, point.disk_space);
  }
  const double step = 1000.0 / static_cast<double>(line.size() - 1);
  std::string points;
  std::string marks;
  for (size_t i = 0; i < line.size(); ++i) {
    const std::string x = Coordinate(step * static_cast<double>(i));
    const std::string y =
        Coordinate(95.0 - 90.0 * static_cast<double>(line[i].disk_space) /
                              static_cast<double>(top));
    points += x + "," + y + " ";
    marks += "<circle cx=\"" + x + "\" cy=\"" + y +
             "\" r=\"3\" fill=\"#4e79a7\"><title>" + HtmlText(line[i].started) +
             ": " + Figure(line[i].disk_space) + " bytes</title></circle>";
  }
  out +=
      "<svg class=\"line\" viewBox=\"-5 0 1010 100\" "
      "preserveAspectRatio=\"none\" role=\"img\"><title>Disk space over "
      "the last " +
      std::to_string(line.size()) +
      " runs</title><polyline fill=\"none\" stroke=\"#4e79a7\" "
      "stroke-width=\"2\" vector-effect=\"non-scaling-stroke\" points=\"" +
      points + "\"/>" + marks + "</svg>\n";
}

void OwnerTableSection(std::string& out, const OwnerTable& owners,
                       const GrandTotals& totals, const OwnerByBlock& blocks,
                       const UsageGrowth* growth) {
  const bool compared = growth != nullptr && growth->has_previous;
  const std::map<std::string, NameChange> changes =
      compared ? ChangesByName(blocks.RunOwners(), growth->owners,
                               growth->gone_owners)
               : std::map<std::string, NameChange>{};
  out += "<table class=\"owners\">\n<thead><tr><th>User/Server</th>" +
         std::string(kFigureHeadings) + ChangeHeading(growth) +
         "</tr></thead>\n<tbody>\n";
  for (size_t i = 0; i < owners.OwnerCount(); ++i) {
    const OwnerEntry& owner = owners.Entry(i + 1);
    out +=
        "<tr><td class=\"name\">" + Swatch(i) + Name(owner.OwnerName) + "</td>";
    FigureCells(out, owner.OwnerFiles, owner.OwnerSize, owner.OwnerDiskSpace);
    out += NameChangeCell(growth, changes, owner.OwnerName);
    out += "</tr>\n";
  }
  out += "</tbody>\n<tfoot><tr><th>Total</th>";
  FigureCells(out, totals.TotalFiles, totals.TotalSize, totals.TotalDiskSpace);
  if (compared) {
    out += ChangeCell(growth, Presence::kSame, growth->totals.by.disk_space);
  }
  out += "</tr></tfoot>\n</table>\n";
}

}  // namespace

bool IsHtmlExportName(std::string_view name) {
  return name.ends_with(".HTML") || name.ends_with(".HTM");
}

std::string HtmlText(std::string_view bytes) {
  const std::string name = ExportName(bytes);
  std::string out;
  out.reserve(name.size());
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
                      const GrandTotals& totals, const UsageGrowth* growth) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
      std::string(kPolicy) +
      "\">\n<meta name=\"viewport\" content=\"width=device-width\">\n<title>" +
      HtmlText(run.drive) + " " + HtmlText(run.volume_path) + " - " +
      HtmlText(header.title_line) + "</title>\n<style>" + std::string(kStyle) +
      "</style>\n</head>\n<body>\n";
  Header(out, run, header, totals);
  if (growth != nullptr && growth->has_previous) {
    GrowthSection(out, run, blocks, *growth);
  }
  if (growth != nullptr) DiskSpaceLine(out, growth->line);
  out += "<h2>Disk space by block</h2>\n";
  Legend(out, owners);
  Bars(out, blocks, owners);
  out += "<h2>Blocks by owner</h2>\n";
  BlockTable(out, blocks, owners, growth);
  out += "<h2>Owners</h2>\n";
  OwnerTableSection(out, owners, totals, blocks, growth);
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace plenzor::report
