// The HTML page of a real run, opened in headless Chromium: what the
// browser shows holds every block and owner name and every figure in units
// a person reads (the exact bytes on hover), blocks and owners largest
// first, each block folded over its owners; hostile names show as text and
// run nothing; with a history it opens with who grew; and a screenshot of
// it is a real picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "testing/headless_browser.h"

namespace plenzor::e2e {
namespace {

using Nodes = std::vector<std::string>;

std::string Grouped(int64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  return grouped;
}

// A size as the page shows it, worked out here in floating point: bytes
// under 1 KiB, else one decimal of the largest binary unit that keeps the
// figure under 1024.
std::string Size(int64_t bytes) {
  if (bytes < 1024) return Grouped(bytes) + " B";
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  while (unit < 3 && std::floor(value * 10 + 0.5) >= 10240) {
    value /= 1024;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %s", std::floor(value * 10 + 0.5) / 10,
                units[unit]);
  return text;
}

std::string Exact(int64_t bytes) {
  return Grouped(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string Hover(int64_t bytes) {
  return bytes < 1024 ? Exact(bytes) : Size(bytes) + " (" + Exact(bytes) + ")";
}

std::string Percent(int64_t part, int64_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%",
                std::floor(1000.0 * part / whole + 0.5) / 10);
  return part > 0 && std::string(text) == "0.0%" ? "<0.1%" : text;
}

struct Figures {
  int64_t files = 0;
  int64_t bytes = 0;
  int64_t disk = 0;
  void Add(uint64_t size, int64_t unit) {
    files += 1;
    bytes += static_cast<int64_t>(size);
    disk += (static_cast<int64_t>(size) + unit - 1) / unit * unit;
  }
  Nodes Cells(int64_t volume) const {
    return {Grouped(files), Size(bytes), Size(disk), Percent(disk, volume)};
  }
  std::string Hover(int64_t volume) const {
    return "Files: " + Grouped(files) +
           ", File Size: " + ::plenzor::e2e::Hover(bytes) +
           ", Disk Space: " + ::plenzor::e2e::Hover(disk) + ", " +
           Percent(disk, volume) + " of the volume";
  }
};

// Indexes of `figures` by disk space, largest first, ties in their order.
std::vector<size_t> LargestFirst(const std::vector<Figures>& figures) {
  std::vector<size_t> order(figures.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return figures[a].disk > figures[b].disk;
  });
  return order;
}

// Whether `run` stands in `nodes` as consecutive text nodes.
::testing::AssertionResult Shows(const Nodes& nodes, const Nodes& run) {
  if (std::search(nodes.begin(), nodes.end(), run.begin(), run.end()) !=
      nodes.end()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "not shown in a row: " << ::testing::PrintToString(run);
}

Nodes Join(Nodes head, const Nodes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// A name as the owner file holds it, and as the page must show it: the
// DOS form the report has (<, >, " and / as "%" and hex), with every byte
// that is not UTF-8 as "%" and hex too.
struct Owner {
  uint32_t uid;
  std::string bindery_name;
  std::string shown;
};

struct Block {
  std::string host_name;
  std::string shown;
};

struct PlacedFile {
  size_t block;  // 0 the root's own files, else 1 + the block's index
  std::string name;
  uint64_t size;
  size_t owner;  // index in the owners
};

class PageTest : public VolumeRunTest {
 protected:
  // In the order the run first meets them (blocks and files in byte order
  // of their names): the owner table's order.
  const std::vector<Owner> owners_ = {
      {0, "<script>alert(1)</script>", "%3Cscript%3Ealert(1)%3C%2Fscript%3E"},
      {4001, "O'Brien & \"Sons\" &amp", "O'Brien & %22Sons%22 &amp"},
      {4002, "J\xE9r\xF4me", "J%E9r%F4me"},
      {4003, "ann", "ann"},
  };
  const std::vector<Block> blocks_ = {
      {"R&D 'lab' \"x\" <b>", "R&D 'lab' %22x%22 %3Cb%3E"},
      {"caf\xE9\xFF", "caf%E9%FF"},
      {"docs", "docs"},
      {"empty", "empty"},
  };
  // In "caf\xE9\xFF" ann is met before O'Brien, who comes first in the
  // owner table: so does her piece of the bar.
  const std::vector<PlacedFile> files_ = {
      {0, "top", 100, 0},  {1, "a", 3000, 1}, {1, "b", 1, 2},
      {2, "a", 70000, 3},  {2, "b", 5000, 1}, {3, "a", 10, 0},
      {3, "b", 123456, 2},
  };

  uid_t Uid(const Owner& owner) const {
    return owner.uid == 0 ? CurrentUid() : owner.uid;
  }

  void MakeTree() {
    std::map<uid_t, std::string> names;
    for (const Owner& owner : owners_) names[Uid(owner)] = owner.bindery_name;
    SetOwners(names);
    for (const Block& block : blocks_) Dir(block.host_name);
    for (const PlacedFile& file : files_) {
      const std::string dir =
          file.block == 0 ? "" : blocks_[file.block - 1].host_name + "/";
      File(dir + file.name, file.size, Uid(owners_[file.owner]));
    }
  }

  std::string BlockShown(size_t block) const {
    return block == 0 ? "Root Directory" : blocks_[block - 1].shown;
  }
};

TEST_F(PageTest, ChromiumShowsEveryNameAndFigureAsTextAndRunsNoScript) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to give files owners";
  const std::string chromium = testing::FindChromium();
  if (chromium.empty()) {
    GTEST_SKIP() << "no Chromium: set PLENZOR_CHROMIUM or put chromium on "
                    "PATH (tools/install-deps --tests installs it)";
  }
  MakeTree();
  const RunResult run = Run({"F:", "/s", "/e:usage.html"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string page = tree_.Path("work/USAGE.HTML");
  ASSERT_TRUE(FileExists(page));

  const testing::BrowserRun dom_run = testing::DumpDom(chromium, page);
  // A script that ran alert() holds the browser until it is killed.
  ASSERT_TRUE(dom_run.finished) << "Chromium did not end (a dialog?)\n"
                                << dom_run.err;
  ASSERT_EQ(dom_run.status, 0) << dom_run.err;
  const std::string& dom = dom_run.out;
  const size_t script = dom.find("<script");
  EXPECT_EQ(script, std::string::npos)
      << "a name made an element: "
      << dom.substr(script == std::string::npos ? 0 : script, 120);
  const std::vector<std::string> report = testing::Lines(Report());
  ASSERT_GE(report.size(), 2u);
  // The title as written: no script changed it.
  EXPECT_EQ(testing::DomTitle(dom), "F: SYS: - " + report[0]);

  // The figures, counted here from the files made.
  const int64_t unit =
      static_cast<int64_t>(AllocationUnitOf(tree_.Path("vol")));
  const size_t block_count = blocks_.size() + 1;
  std::vector<Figures> by_block(block_count);
  std::vector<Figures> by_owner(owners_.size());
  std::vector<std::vector<Figures>> by_block_owner(
      block_count, std::vector<Figures>(owners_.size()));
  Figures total;
  for (const PlacedFile& file : files_) {
    by_block[file.block].Add(file.size, unit);
    by_owner[file.owner].Add(file.size, unit);
    by_block_owner[file.block][file.owner].Add(file.size, unit);
    total.Add(file.size, unit);
  }

  const int64_t volume = total.disk;
  const Nodes text = testing::DomTextNodes(dom);
  // The report's header, the drive and volume, the totals.
  EXPECT_TRUE(Shows(
      text, {report[0], report[1], "Drive", "F:", "\xC2\xB7 Volume path",
             "SYS:", "\xC2\xB7 Allocation unit", Grouped(unit), "bytes"}));
  EXPECT_TRUE(Shows(text, {"Files", Grouped(total.files), "File Size",
                           Size(total.bytes), "Disk Space", Size(total.disk)}));
  // Every size in units shows its exact bytes on hover.
  auto titled = [&](int64_t bytes) {
    return dom.find(" title=\"" + Exact(bytes) + "\">" + Size(bytes) + "<") !=
           std::string::npos;
  };
  EXPECT_TRUE(titled(total.disk)) << Exact(total.disk);
  // The legend: owners by disk space, largest first.
  const std::vector<size_t> owner_order = LargestFirst(by_owner);
  ASSERT_NE(owner_order, std::vector<size_t>({0, 1, 2, 3}))
      << "the tree should put the owners out of the report's order";
  Nodes legend;
  for (const size_t owner : owner_order) legend.push_back(owners_[owner].shown);
  EXPECT_TRUE(Shows(text, legend));

  // The bars, then the folded blocks, largest block first.
  const std::vector<size_t> block_order = LargestFirst(by_block);
  Nodes bars;
  Nodes folds;
  for (const size_t block : block_order) {
    const std::string name = BlockShown(block);
    EXPECT_TRUE(titled(by_block[block].disk)) << name;
    // The bar: its name, its hover text, one piece per owner in the owners'
    // order with its own hover text, its disk space and share.
    bars.push_back(name);
    bars.push_back(name + ": " + by_block[block].Hover(volume));
    // Below: the block's totals, then its owners by their disk space in it.
    folds = Join(Join(folds, {name}), by_block[block].Cells(volume));
    std::vector<Figures> in_block;
    for (size_t owner = 0; owner < owners_.size(); ++owner) {
      in_block.push_back(by_block_owner[block][owner]);
    }
    for (const size_t owner : owner_order) {
      const Figures& figures = in_block[owner];
      if (figures.files == 0) continue;
      bars.push_back(owners_[owner].shown + " in " + name + ": " +
                     figures.Hover(volume));
    }
    for (const size_t owner : LargestFirst(in_block)) {
      const Figures& figures = in_block[owner];
      if (figures.files == 0) continue;
      folds = Join(Join(folds, {owners_[owner].shown}), figures.Cells(volume));
    }
    bars.push_back(Size(by_block[block].disk));
    bars.push_back(Percent(by_block[block].disk, volume));
  }
  EXPECT_TRUE(Shows(text, bars));
  EXPECT_TRUE(Shows(text, folds));
  // Each block is folded over its owners until opened.
  constexpr std::string_view kFolded = "<details class=\"block\">";
  size_t details = 0;
  for (size_t at = dom.find("<details"); at != std::string::npos;
       at = dom.find("<details", at + 1)) {
    ++details;
    EXPECT_EQ(dom.compare(at, kFolded.size(), kFolded), 0)
        << dom.substr(at, 60);
  }
  EXPECT_EQ(details, block_count);
  // The owner table, largest first, then the totals.
  Nodes owner_rows;
  for (const size_t owner : owner_order) {
    owner_rows = Join(Join(owner_rows, {owners_[owner].shown}),
                      by_owner[owner].Cells(volume));
  }
  EXPECT_TRUE(
      Shows(text, Join(Join(owner_rows, {"Total"}), total.Cells(volume))));

  // A screenshot: a PNG of the window's size, and far more than a blank
  // page of that size gives.
  const std::string shot = tree_.Path("work/page.png");
  const testing::BrowserRun shot_run =
      testing::Screenshot(chromium, page, shot, 1200, 900);
  ASSERT_TRUE(shot_run.finished) << shot_run.err;
  ASSERT_EQ(shot_run.status, 0) << shot_run.err;
  tree_.MakeFile("work/blank.html",
                 "<!DOCTYPE html><html><head><title>blank</title></head>"
                 "<body></body></html>");
  const std::string blank_shot = tree_.Path("work/blank.png");
  const testing::BrowserRun blank_run = testing::Screenshot(
      chromium, tree_.Path("work/blank.html"), blank_shot, 1200, 900);
  ASSERT_TRUE(blank_run.finished && blank_run.status == 0) << blank_run.err;
  const std::string png = ReadFile(shot);
  int width = 0;
  int height = 0;
  ASSERT_TRUE(testing::PngSize(png, width, height)) << shot;
  EXPECT_EQ(width, 1200);
  EXPECT_EQ(height, 900);
  EXPECT_GT(png.size(), 4 * ReadFile(blank_shot).size());
}

// Two runs into one history, ann growing in between: the page opens with
// who grew, ann first with her change in units and its bytes on hover.
TEST_F(PageTest, WithAHistoryChromiumShowsWhoGrewFirst) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to give files owners";
  const std::string chromium = testing::FindChromium();
  if (chromium.empty()) {
    GTEST_SKIP() << "no Chromium: set PLENZOR_CHROMIUM or put chromium on "
                    "PATH (tools/install-deps --tests installs it)";
  }
  MakeTree();
  ASSERT_EQ(Run({"F:", "/s", "/h:h.db", "/e:usage.html"}).status, 0);
  File("docs/c", 40000, Uid(owners_[3]));
  const RunResult run = Run({"F:", "/s", "/h:h.db", "/e:usage.html"});
  ASSERT_EQ(run.status, 0) << run.err;
  const testing::BrowserRun dom_run =
      testing::DumpDom(chromium, tree_.Path("work/USAGE.HTML"));
  ASSERT_TRUE(dom_run.finished && dom_run.status == 0) << dom_run.err;
  const std::string& dom = dom_run.out;
  const Nodes text = testing::DomTextNodes(dom);

  const int64_t unit =
      static_cast<int64_t>(AllocationUnitOf(tree_.Path("vol")));
  const int64_t grew = (40000 + unit - 1) / unit * unit;
  const auto heading =
      std::find_if(text.begin(), text.end(), [](const std::string& node) {
        return node.starts_with("Who grew from ");
      });
  ASSERT_NE(heading, text.end());
  // The first text node of the page after its header and totals.
  EXPECT_LT(heading - text.begin(),
            std::find(text.begin(), text.end(), "Disk space by block") -
                text.begin());
  EXPECT_TRUE(Shows(text, {"Total disk space", "+" + Size(grew)}));
  EXPECT_TRUE(Shows(
      text, {"User/Server", "Disk Space change", "ann", "+" + Size(grew)}));
  EXPECT_TRUE(Shows(
      text, {"Directory", "Disk Space change", "docs", "+" + Size(grew)}));
  EXPECT_NE(dom.find(" title=\"+" + Exact(grew) + "\">+" + Size(grew) + "<"),
            std::string::npos);
  EXPECT_NE(
      std::find(text.begin(), text.end(), "Disk space over the last 2 runs"),
      text.end());
}

TEST_F(PageTest, AnHtmNameGetsThePageToo) {
  File("top", 100);
  const RunResult run = Run({"F:", "/s", "/e:usage.htm"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string page = ReadFile(tree_.Path("work/USAGE.HTM"));
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n")) << page.substr(0, 80);
  EXPECT_NE(page.find("<h1>Plenzor 1.00 run at "), std::string::npos);
}

}  // namespace
}  // namespace plenzor::e2e
