/*
 * Writes the nested HTML rows that show a block's directories under it. PlanDirectories runs first
 * and settles which directories unfold and where each block's node sits; BlockDirectoryRows then
 * looks a block up in that plan and appends its rows to the caller's string. DirectoryChildren and
 * DirectoryRow call each other, going one level deeper for each directory the plan unfolds. The
 * plan keeps a plain pointer to the usage data, which must outlive it and stay unchanged, because
 * nodes are addressed by index.
 */
#include "report/page_directories.h"

#include <algorithm>
#include <vector>

#include "report/page_html.h"
#include "report/page_owner_bar.h"

namespace plenzor::report {
namespace {

// The name cell of a row below a block: indented by its depth.
std::string DirectoryNameCell(int depth, const std::string& inner) {
  // Depth 1 is padded by 12px and each further level by 16px more, so depth 2 gets 28px and depth
  // 3 gets 44px.
  return "<span class=\"name\" style=\"padding-left:" +
         std::to_string(12 + 16 * (depth - 1)) + "px\">" + inner + "</span>";
}

// One directory's row, and when it unfolds the rows of its children
// below it: its name with a bar split by owner, drawn against its
// parent's disk space, and its figures (or why it was not entered).
void DirectoryRow(std::string& out, const PageDirectories& plan, uint32_t index,
                  int64_t parent_space, const OwnerTable& owners,
                  const OwnerRanks& ranks, int64_t volume,
                  const UsageGrowth* growth);

// The shown children of an unfolded directory, then the rest on one line.
void DirectoryChildren(std::string& out, const PageDirectories& plan,
                       uint32_t index, const std::vector<uint32_t>& shown,
                       const OwnerTable& owners, const OwnerRanks& ranks,
                       int64_t volume, const UsageGrowth* growth) {
  const std::vector<DirectoryNode>& nodes = plan.usage->directories();
  const bool compared = growth != nullptr && growth->has_previous;
  for (const uint32_t child : shown) {
    DirectoryRow(out, plan, child, nodes[index].totals.disk_space, owners,
                 ranks, volume, growth);
  }
  const std::vector<uint32_t> children = ChildrenOf(*plan.usage, index);
  // Nothing was held back, so no summary line is due. Past this point at least one child is left,
  // provided that shown holds children of this directory without repeats.
  if (children.size() == shown.size()) return;
  UsageFigures rest;
  for (const uint32_t child : children) {
    if (std::find(shown.begin(), shown.end(), child) == shown.end()) {
      rest.Add(nodes[child].totals);
    }
  }
  const size_t more = children.size() - shown.size();
  out += std::string(compared ? "<div class=\"cols chg more\">"
                              : "<div class=\"cols more\">") +
         DirectoryNameCell(
             nodes[index].depth + 1,
             std::to_string(more) +
                 (more == 1 ? " more directory" : " more directories"));
  FigureCells(out, "span", rest, volume);
  // The summed line has no change figure; the empty cell keeps its columns level with the rows
  // above.
  if (compared) out += "<span></span>";
  out += "</div>\n";
}

void DirectoryRow(std::string& out, const PageDirectories& plan, uint32_t index,
                  int64_t parent_space, const OwnerTable& owners,
                  const OwnerRanks& ranks, int64_t volume,
                  const UsageGrowth* growth) {
  const DirectoryNode& node = plan.usage->directories()[index];
  const bool compared = growth != nullptr && growth->has_previous;
  // Being a key in the plan's shown map is what makes a row unfold, and the mapped list names the
  // children to draw. The same flag picks the opening tag here and the closing tag at the end, so
  // the two must stay in step.
  const auto unfolded = plan.folds.shown.find(index);
  const bool opens = unfolded != plan.folds.shown.end();
  const std::string cols = compared ? "cols chg" : "cols";
  out += opens ? "<details class=\"dir\"><summary class=\"" + cols + "\">"
               : "<div class=\"" + cols + "\">";
  std::string name = Name(node.name);
  // A directory without disk space gets no bar, which also keeps the divisor below above zero.
  if (node.totals.disk_space > 0) {
    // The bar is 1000 units wide and stands for the parent: 4096 bytes under a parent of 8192 come
    // to 500 units. Taking the larger of the two spaces keeps the bar within the box should the
    // parent's figure be the smaller one.
    const double scale = 1000.0 / static_cast<double>(std::max(
                                      parent_space, node.totals.disk_space));
    name +=
        "<svg class=\"dbar\" viewBox=\"0 0 1000 1\" "
        "preserveAspectRatio=\"none\" role=\"img\">";
    OwnerPieces(name, OwnersOf(*plan.usage, node, owners), owners, ranks, scale,
                [](const std::string& who, const UsageFigures& figures) {
                  return who + ": " + SizeHover(figures.disk_space);
                });
    name += "</svg>";
  }
  out += DirectoryNameCell(node.depth, name);
  if (node.skipped) {
    out += "<span class=\"skip\">Not entered: " + SkippedText(node) + "</span>";
  } else {
    FigureCells(out, "span", node.totals, volume);
    if (compared) {
      out +=
          index < growth->directories.size()
              ? ChangeCell("span", growth,
                           growth->directories[index].directory.presence,
                           growth->directories[index].directory.by.disk_space)
              : "<span></span>";
    }
  }
  if (!opens) {
    out += "</div>\n";
    return;
  }
  // The summary closes before the children are written, so they belong to the part that folds
  // away.
  out += "</summary>\n";
  DirectoryChildren(out, plan, index, unfolded->second, owners, ranks, volume,
                    growth);
  out += "</details>\n";
}

}  // namespace

PageDirectories PlanDirectories(const DirectoryUsage* usage) {
  PageDirectories plan;
  // The empty plan has no blocks, so BlockDirectoryRows finds nothing and never reaches the null
  // usage pointer.
  if (usage == nullptr) return plan;
  plan.usage = usage;
  plan.folds = UnfoldLargestFirst(*usage);
  const std::vector<DirectoryNode>& nodes = usage->directories();
  // A node's subtree count includes the node itself, so adding it jumps over all descendants to
  // the next block. With counts 4, 1 and 3 the loop visits 0, 4 and 5. A count of 0 would never
  // let it end.
  for (uint32_t index = 0; index < nodes.size();
       index += nodes[index].subtree) {
    // If a name occurs twice, emplace keeps the first index.
    plan.by_block.emplace(nodes[index].name, index);
  }
  return plan;
}

void BlockDirectoryRows(std::string& out, const PageDirectories& plan,
                        const std::string& block, const OwnerTable& owners,
                        const OwnerRanks& ranks, int64_t volume,
                        const UsageGrowth* growth) {
  if (const auto kept = plan.by_block.find(block);
      kept != plan.by_block.end()) {
    // A block that was kept but not unfolded writes nothing, just like an unknown one.
    if (const auto unfolded = plan.folds.shown.find(kept->second);
        unfolded != plan.folds.shown.end()) {
      DirectoryChildren(out, plan, kept->second, unfolded->second, owners,
                        ranks, volume, growth);
    }
  }
}

}  // namespace plenzor::report
