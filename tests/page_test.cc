// The HTML page of a real run, opened in headless Chromium: what the
// browser shows holds every block and owner name and every figure, in the
// owner table's order; hostile names show as text and run nothing; and a
// screenshot of it is a real picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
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

struct Figures {
  int64_t files = 0;
  int64_t bytes = 0;
  int64_t disk = 0;
  void Add(uint64_t size, int64_t unit) {
    files += 1;
    bytes += static_cast<int64_t>(size);
    disk += (static_cast<int64_t>(size) + unit - 1) / unit * unit;
  }
  Nodes Cells() const {
    return {Grouped(files), Grouped(bytes), Grouped(disk)};
  }
  std::string Hover() const {
    return "Files: " + Grouped(files) + ", File Size: " + Grouped(bytes) +
           ", Disk Space: " + Grouped(disk);
  }
};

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

  const Nodes text = testing::DomTextNodes(dom);
  // The report's header, the drive and volume, the totals.
  EXPECT_TRUE(Shows(
      text, {report[0], report[1], "Drive", "F:", "\xC2\xB7 Volume path",
             "SYS:", "\xC2\xB7 Allocation unit", Grouped(unit), "bytes"}));
  EXPECT_TRUE(
      Shows(text, {"Files", Grouped(total.files), "File Size",
                   Grouped(total.bytes), "Disk Space", Grouped(total.disk)}));
  // The legend, in the owner table's order.
  Nodes legend;
  for (const Owner& owner : owners_) legend.push_back(owner.shown);
  EXPECT_TRUE(Shows(text, legend));

  for (size_t block = 0; block < block_count; ++block) {
    const std::string name = BlockShown(block);
    // The bar: its name, its hover text, one piece per owner in the owner
    // table's order with its own hover text, its disk space.
    Nodes bar = {name, name + ": " + by_block[block].Hover()};
    // The table below: the block's totals, then each owner's figures.
    Nodes rows = Join({name}, by_block[block].Cells());
    for (size_t owner = 0; owner < owners_.size(); ++owner) {
      const Figures& figures = by_block_owner[block][owner];
      if (figures.files == 0) continue;
      bar.push_back(owners_[owner].shown + " in " + name + ": " +
                    figures.Hover());
      rows = Join(Join(rows, {owners_[owner].shown}), figures.Cells());
    }
    bar.push_back(Grouped(by_block[block].disk));
    EXPECT_TRUE(Shows(text, bar)) << name;
    EXPECT_TRUE(Shows(text, rows)) << name;
  }
  // The owner table, then the totals.
  Nodes owner_rows;
  for (size_t owner = 0; owner < owners_.size(); ++owner) {
    owner_rows =
        Join(Join(owner_rows, {owners_[owner].shown}), by_owner[owner].Cells());
  }
  EXPECT_TRUE(Shows(text, Join(Join(owner_rows, {"Total"}), total.Cells())));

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
