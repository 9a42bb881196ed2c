/*
 * Writes the page's comparison with the run before and the chart of disk space over time.
 * GrowthSection gathers owners and blocks into Grower lists, and GrowerTable sorts, cuts and
 * prints each list. The growth data is matched to the current owners and blocks by position, so
 * both must come from the same run in the same order. DiskSpaceLine stands apart and needs just
 * the history points.
 */
#include "report/page_growth.h"

#include <algorithm>
#include <map>

#include "report/page_html.h"
#include "report/usage_page.h"

namespace plenzor::report {
namespace {

// The largest growers: owners (merged by name, as the owner table has
// them) and blocks, by the change of their disk space, largest first, the
// gone among them.
constexpr size_t kGrowers = 10;

// The defaults matter: looking up a new name in the owner map creates a Grower with no change and
// kSame, and the loops build on that.
struct Grower {
  std::string name;
  int64_t change = 0;
  Presence presence = Presence::kSame;
};

void GrowerTable(std::string& out, std::string_view heading,
                 std::vector<Grower> growers) {
  // The sort compares signed changes, so shrinking entries sink to the end and are the first to be
  // cut when there are more than kGrowers. Being stable, it leaves equal changes in the order the
  // caller gave.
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

}  // namespace

void GrowthSection(std::string& out, const ExportRun& run,
                   const OwnerByBlock& blocks, const UsageGrowth& growth) {
  out += "<section class=\"growth\"><h2>Who grew from " +
         HtmlText(growth.since) + " to " + HtmlText(run.started) + "</h2>\n";
  out += "<p class=\"run\">Total disk space " +
         ChangeText(growth.totals.by.disk_space) + "</p>\n";
  std::map<std::string, Grower> by_name;
  const std::vector<OwnerUsage> owners = blocks.RunOwners();
  for (size_t i = 0; i < owners.size(); ++i) {
    Grower& grower = by_name[owners[i].name];
    grower.name = owners[i].name;
    // Several owner entries can share a name, so changes are added up rather than assigned.
    grower.change += growth.owners[i].by.disk_space;
    if (growth.owners[i].presence == Presence::kNew) {
      grower.presence = Presence::kNew;
    }
  }
  for (const OwnerUsage& gone : growth.gone_owners) {
    Grower& grower = by_name[gone.name];
    grower.name = gone.name;
    // A gone owner's whole former space counts as a decrease. If the same name also has a current
    // entry, the two net out: +8192 and a gone 4096 leave +4096.
    grower.change -= gone.figures.disk_space;
    if (grower.presence == Presence::kSame && grower.change < 0) {
      grower.presence = Presence::kGone;
    }
  }
  std::vector<Grower> owner_growers;
  // The map yields names in byte order, which therefore settles ties in the table.
  for (auto& [name, grower] : by_name) owner_growers.push_back(grower);
  std::vector<Grower> block_growers;
  for (size_t b = 0; b < blocks.blocks().size(); ++b) {
    block_growers.push_back({blocks.blocks()[b].name,
                             growth.blocks[b].block.by.disk_space,
                             growth.blocks[b].block.presence});
  }
  // Gone blocks are added after the current ones and are not merged by name.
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
  // A single point would also make the step below divide by zero.
  if (line.size() < 2) return;
  // Starting at 1 keeps the division by top valid when all points are 0.
  int64_t top = 1;
  for (const platform::HistoryPoint& point : line) {
    top = std::max(top, point.disk_space);
  }
  const double step = 1000.0 / static_cast<double>(line.size() - 1);
  std::string points;
  std::string marks;
  for (size_t i = 0; i < line.size(); ++i) {
    const std::string x = Coordinate(step * static_cast<double>(i));
    // SVG counts y downwards, so 0 bytes sits at 95 and the largest point at 5. Three points of 0,
    // 50 and 100 land at 0,95 then 500,50 then 1000,5.
    const std::string y =
        Coordinate(95.0 - 90.0 * static_cast<double>(line[i].disk_space) /
                              static_cast<double>(top));
    points += x + "," + y + " ";
    marks += "<circle cx=\"" + x + "\" cy=\"" + y +
             "\" r=\"3\" fill=\"#0072b2\"><title>" + HtmlText(line[i].started) +
             ": " + SizeHover(line[i].disk_space) + "</title></circle>";
  }
  // The box reaches 5 units past both ends of the line, so the first and last circles, of radius
  // 3, are not clipped.
  out +=
      "<svg class=\"line\" viewBox=\"-5 0 1010 100\" "
      "preserveAspectRatio=\"none\" role=\"img\"><title>Disk space over "
      "the last " +
      std::to_string(line.size()) +
      " runs</title><polyline fill=\"none\" stroke=\"#0072b2\" "
      "stroke-width=\"2\" vector-effect=\"non-scaling-stroke\" points=\"" +
      points + "\"/>" + marks + "</svg>\n";
}

}  // namespace plenzor::report
