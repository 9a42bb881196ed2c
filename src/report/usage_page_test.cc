#include "report/usage_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/name_escape.h"
#include "report/directory_usage.h"
#include "report/owner_colours.h"
#include "report/page_figures.h"
#include "report/page_order.h"
#include "report/usage_growth.h"
#include "testing/headless_browser.h"
#include "testing/temp_dir.h"

namespace plenzor::report {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(HtmlTextTest, EscapesMarkupAndShowsBytesThatAreNotUtf8AsHex) {
  const struct {
    std::string bytes;
    std::string html;
  } cases[] = {
      {"Root Directory", "Root Directory"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a\"b'c&d", "a&quot;b&#39;c&amp;d"},
      {"&amp;", "&amp;amp;"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"caf\xE9", "caf%E9"},                   // Latin-1, not UTF-8
      {"\xFF\xFE", "%FF%FE"},                  // never in UTF-8
      {"\xE2\x82", "%E2%82"},                  // a sequence cut short
      {"\xC0\xAF", "%C0%AF"},                  // an overlong "/"
      {"\xED\xA0\x80", "%ED%A0%80"},           // a surrogate
      {"\xC2\x85\xC2\xA0", "%C2%85\xC2\xA0"},  // C1 control; NBSP kept
      {"\x85", "%85"},
      {std::string("a\0b\n\x1B\x7F", 6), "a%00b%0A%1B%7F"},
      {"100%", "100%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HtmlText(c.bytes), c.html) << c.bytes;
  }
}

// Whatever the bytes, the text is valid UTF-8 holding no markup character
// and no control: every "&" starts one of the references written.
::testing::AssertionResult Inert(const std::string& bytes) {
  const std::string html = HtmlText(bytes);
  auto fails = [&](std::string_view why) {
    return ::testing::AssertionFailure()
           << why << " in " << ::testing::PrintToString(html) << " of "
           << ::testing::PrintToString(bytes);
  };
  if (html.find_first_of("<>\"'") != std::string::npos) {
    return fails("a markup character");
  }
  for (size_t at = 0; at < html.size();) {
    const auto byte = static_cast<unsigned char>(html[at]);
    const std::string_view rest = std::string_view(html).substr(at);
    if (byte == '&' &&
        !(rest.starts_with("&amp;") || rest.starts_with("&lt;") ||
          rest.starts_with("&gt;") || rest.starts_with("&quot;") ||
          rest.starts_with("&#39;"))) {
      return fails("a bare &");
    }
    if (byte < 0x20 || byte == 0x7F) return fails("a control byte");
    if (byte < 0x80) {
      ++at;
      continue;
    }
    const size_t length = platform::Utf8SequenceAt(html, at);
    if (length == 0) return fails("a byte that is not UTF-8");
    if (byte == 0xC2 && static_cast<unsigned char>(html[at + 1]) < 0xA0) {
      return fails("a C1 control");
    }
    at += length;
  }
  return ::testing::AssertionSuccess();
}

TEST(HtmlTextTest, EveryByteAndEveryPairOfBytesGivesInertUtf8) {
  for (int first = 0; first < 256; ++first) {
    ASSERT_TRUE(Inert(std::string(1, static_cast<char>(first))));
    for (int second = 0; second < 256; ++second) {
      ASSERT_TRUE(Inert(
          std::string{static_cast<char>(first), static_cast<char>(second)}));
    }
  }
}

TEST(UsagePageTest, HtmlAndHtmNamesGetThePage) {
  const struct {
    std::string_view name;
    bool page;
  } cases[] = {
      {"C:\\WORK\\USAGE.HTML", true},
      {"C:\\WORK\\USAGE.HTM", true},
      {"USAGE.JSON", false},
      {"USAGE.CSV", false},
      {"USAGE.HTMLX", false},
      {"USAGE.XHTM", false},
      {"HTML", false},
      {"C:\\A.HTML\\USAGE", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsHtmlExportName(c.name), c.page) << c.name;
  }
}

// Three blocks; in "data" the owners are met in another order than the
// owner table's, and two IDs share one name.
struct Sample {
  OwnerByBlock blocks;
  OwnerTable owners;
  UsageFigures totals;
  ExportRun run;
  PageHeader header;

  void Charge(std::string_view name, uint32_t id, uint64_t size,
              int64_t disk_space) {
    blocks.Charge(name, id, size, disk_space,
                  static_cast<uint64_t>(disk_space));
    owners.ChargeOwner(name, size, disk_space, id);
    totals.files += 1;
    totals.bytes += static_cast<int64_t>(size);
    totals.disk_space += disk_space;
  }

  Sample(std::string_view root = "root", std::string_view bob = "bob",
         std::string_view data = "data") {
    run.drive = "F:";
    run.volume_path = "SYS:";
    run.allocation_unit = 4096;
    header.title_line = "Plenzor 1.00 run at 14:03:27 on 05-21-1997";
    header.notice_line = "(c) 2026 The Plenzor developers";
    Charge(root, 0, 6, 4096);
    blocks.EndBlock("Root Directory", {1, 6, 4096});
    Charge(bob, 1001, 3000, 4096);
    Charge(root, 0, 10, 4096);
    Charge("Owner no longer exists", 7, 1, 4096);
    Charge("Owner no longer exists", 8, 5000, 8192);
    blocks.EndBlock(data, {4, 8011, 20480});
    blocks.EndBlock("empty", {});
  }
};

// The pieces of one block's bar: x, width, colour and hover text.
std::vector<std::string> BarPieces(const std::string& page,
                                   const std::string& block) {
  const size_t start = page.find("<title>" + block + ": ");
  const size_t end = page.find("</svg>", start);
  std::vector<std::string> pieces;
  if (start == std::string::npos || end == std::string::npos) return pieces;
  const std::string bar = page.substr(start, end - start);
  // Each <rect x="X" width="W" height="1" fill="C"><title>T</title></rect>.
  auto field = [&](size_t& at, std::string_view before,
                   std::string_view after) {
    const size_t from = bar.find(before, at);
    if (from == std::string::npos) return std::string("?");
    const size_t to = bar.find(after, from + before.size());
    at = to;
    return bar.substr(from + before.size(), to - from - before.size());
  };
  for (size_t rect = bar.find("<rect "); rect != std::string::npos;
       rect = bar.find("<rect ", rect + 1)) {
    size_t at = rect;
    std::string piece = field(at, "x=\"", "\"");
    piece += " " + field(at, "width=\"", "\"");
    piece += " " + field(at, "fill=\"", "\"");
    piece += " " + field(at, "<title>", "</title>");
    pieces.push_back(piece);
  }
  return pieces;
}

// In the Sample: "Owner no longer exists" has the most disk space, then
// root, then bob; "data" is the largest block, then "Root Directory".
TEST(UsagePageTest, BarsLargestBlockFirstEachOwnerInItsRankAndColour) {
  Sample s;
  const std::string page =
      UsagePage(s.run, s.header, s.blocks, s.owners, s.totals);
  // Drawn to the largest block; pieces in the owners' rank in the volume,
  // each owner the same colour in every bar.
  EXPECT_EQ(
      BarPieces(page, "data"),
      std::vector<std::string>(
          {"0.00 600.00 #0072b2 Owner no longer exists in data: Files: 2, "
           "File Size: 4.9 KiB (5,001 bytes), Disk Space: 12.0 KiB (12,288 "
           "bytes), 50.0% of the volume",
           "600.00 200.00 #e69f00 root in data: Files: 1, File Size: 10 "
           "bytes, Disk Space: 4.0 KiB (4,096 bytes), 16.7% of the volume",
           "800.00 200.00 #009e73 bob in data: Files: 1, File Size: 2.9 KiB "
           "(3,000 bytes), Disk Space: 4.0 KiB (4,096 bytes), 16.7% of the "
           "volume"}));
  EXPECT_EQ(BarPieces(page, "Root Directory"),
            std::vector<std::string>(
                {"0.00 200.00 #e69f00 root in Root Directory: Files: 1, File "
                 "Size: 6 bytes, Disk Space: 4.0 KiB (4,096 bytes), 16.7% of "
                 "the volume"}));
  EXPECT_THAT(BarPieces(page, "empty"), ::testing::IsEmpty());
  EXPECT_THAT(page, HasSubstr("</svg><div class=\"num\" title=\"20,480 "
                              "bytes\">20.0 KiB</div><div class=\"num "
                              "share\">83.3%</div>"));
  const size_t data_bar = page.find("<title>data: ");
  const size_t root_bar = page.find("<title>Root Directory: ");
  const size_t empty_bar = page.find("<title>empty: ");
  EXPECT_LT(data_bar, root_bar);
  EXPECT_LT(root_bar, empty_bar);
  EXPECT_THAT(page, HasSubstr("<strong class=\"size\" title=\"24,576 "
                              "bytes\">24.0 KiB</strong>"));
  EXPECT_THAT(page, HasSubstr("<h1>Plenzor 1.00 run at 14:03:27 on "
                              "05-21-1997</h1>"));
  EXPECT_THAT(page, Not(HasSubstr("largest value")));
}

// The text of each <details> of the page, in order.
std::vector<std::string> Folds(const std::string& page) {
  std::vector<std::string> folds;
  for (size_t at = page.find("<details"); at != std::string::npos;
       at = page.find("<details", at + 1)) {
    folds.push_back(page.substr(at, page.find("</details>", at) - at));
  }
  return folds;
}

// The names of a fold's or table's rows in order, as <bdi> holds them.
std::vector<std::string> Names(const std::string& html) {
  std::vector<std::string> names;
  for (size_t at = html.find("<bdi>"); at != std::string::npos;
       at = html.find("<bdi>", at + 1)) {
    const size_t from = at + 5;
    names.push_back(html.substr(from, html.find("</bdi>", from) - from));
  }
  return names;
}

TEST(UsagePageTest, BlocksFoldLargestFirstWithTheirOwnersLargestFirst) {
  Sample s;
  const std::string page =
      UsagePage(s.run, s.header, s.blocks, s.owners, s.totals);
  const std::vector<std::string> folds = Folds(page);
  ASSERT_EQ(folds.size(), 3u);
  // Folded until opened: a summary of the block's totals, its owners below
  // it; root and bob tie in "data" and keep the owner table's order.
  for (const std::string& fold : folds) {
    EXPECT_TRUE(fold.starts_with("<details class=\"block\"><summary")) << fold;
  }
  EXPECT_EQ(Names(folds[0]),
            std::vector<std::string>(
                {"data", "Owner no longer exists", "root", "bob"}));
  EXPECT_EQ(Names(folds[1]),
            std::vector<std::string>({"Root Directory", "root"}));
  EXPECT_EQ(Names(folds[2]), std::vector<std::string>({"empty"}));
  EXPECT_THAT(folds[0],
              HasSubstr("<bdi>data</bdi></span><span class=\"num\">4</span>"
                        "<span class=\"num\" title=\"8,011 bytes\">7.8 "
                        "KiB</span><span class=\"num\" title=\"20,480 "
                        "bytes\">20.0 KiB</span><span class=\"num "
                        "share\">83.3%</span></summary>"));
  EXPECT_THAT(folds[0], HasSubstr("background:#0072b2\"></span><bdi>Owner "
                                  "no longer exists</bdi>"));

  // The owner table: largest first, names merged, then the totals.
  const size_t table = page.find("<table class=\"owners\">");
  ASSERT_NE(table, std::string::npos);
  const std::string owners = page.substr(table);
  EXPECT_EQ(Names(owners), std::vector<std::string>(
                               {"Owner no longer exists", "root", "bob"}));
  EXPECT_THAT(owners, HasSubstr("<bdi>Owner no longer exists</bdi></td><td "
                                "class=\"num\">2</td><td class=\"num\" "
                                "title=\"5,001 bytes\">4.9 KiB</td><td "
                                "class=\"num\" title=\"12,288 bytes\">12.0 "
                                "KiB</td><td class=\"num share\">50.0%</td>"));
  EXPECT_THAT(owners, HasSubstr("<tfoot><tr><th>Total</th><td "
                                "class=\"num\">5</td><td class=\"num\" "
                                "title=\"8,017 bytes\">7.8 KiB</td><td "
                                "class=\"num\" title=\"24,576 bytes\">24.0 "
                                "KiB</td><td class=\"num share\">100.0%</td>"));
}

// Fourteen owners, "u01" the smallest: the twelve largest get twelve
// colours, the two smallest one grey piece "2 other owners" in the bars,
// yet every one keeps its row by name in the tables.
TEST(UsagePageTest, TheTwelveLargestOwnersGetColoursTheRestOneGreyPiece) {
  OwnerByBlock blocks;
  OwnerTable owners;
  UsageFigures totals;
  auto charge = [&](int owner, int64_t disk_space) {
    const std::string name =
        "u" + std::string(owner < 10 ? "0" : "") + std::to_string(owner);
    blocks.Charge(name, static_cast<uint32_t>(owner), 1, disk_space,
                  static_cast<uint64_t>(disk_space));
    owners.ChargeOwner(name, 1, disk_space, static_cast<uint32_t>(owner));
    totals.files += 1;
    totals.bytes += 1;
    totals.disk_space += disk_space;
  };
  // Block "a": owners 1..14 met smallest first, u14 the largest.
  for (int owner = 1; owner <= 14; ++owner) charge(owner, 16384 * owner);
  blocks.EndBlock("a", {14, 14, 16384 * 105});
  // Block "b": the largest owner and the two smallest.
  charge(14, 4096);
  charge(1, 4096);
  charge(2, 4096);
  blocks.EndBlock("b", {3, 3, 4096 * 3});
  ExportRun run;
  const std::string page = UsagePage(run, PageHeader{}, blocks, owners, totals);

  const std::vector<std::string> a = BarPieces(page, "a");
  ASSERT_EQ(a.size(), 13u);
  std::vector<std::string> colours;
  for (size_t rank = 0; rank < 12; ++rank) {
    const size_t number = 14 - rank;
    const std::string owner =
        (number < 10 ? "u0" : "u") + std::to_string(number);
    EXPECT_THAT(a[rank], HasSubstr(" " + std::string(OwnerColour(rank)) + " " +
                                   owner + " in a: "));
    colours.push_back(std::string(OwnerColour(rank)));
  }
  std::sort(colours.begin(), colours.end());
  EXPECT_EQ(std::unique(colours.begin(), colours.end()), colours.end());
  EXPECT_THAT(a[12], HasSubstr(" #bbbbbb 2 other owners in a: Files: 2, "));
  // u14 keeps its colour in "b"; u01 and u02 are grey there too.
  const std::vector<std::string> b = BarPieces(page, "b");
  ASSERT_EQ(b.size(), 2u) << ::testing::PrintToString(b);
  EXPECT_THAT(b[0], HasSubstr(" #0072b2 u14 in b: "));
  EXPECT_THAT(b[1], HasSubstr(" #bbbbbb 2 other owners in b: Files: 2, "));
  EXPECT_THAT(page,
              HasSubstr("background:#bbbbbb\"></span>2 other owners</li>"));
  // Every owner by name in the owner table, the grey ones last.
  const std::vector<std::string> listed =
      Names(page.substr(page.find("<table class=\"owners\">")));
  ASSERT_EQ(listed.size(), 14u);
  EXPECT_EQ(listed.front(), "u14");
  EXPECT_EQ(listed.back(), "u01");
  EXPECT_THAT(page, HasSubstr("background:#bbbbbb\"></span><bdi>u01</bdi>"));
}

// With a history: a section of the largest growers (owners merged by name,
// blocks; largest change first; new and gone said), the disk space line a
// point per run, and a change column in both tables.
TEST(UsagePageTest, AHistoryAddsTheGrowersTheLineAndAChangeColumn) {
  Sample s;
  s.run.started = "2027-01-09T08:00:00";
  const platform::HistoryRun now = HistoryRecord(s.run, s.blocks, s.totals);
  platform::HistoryRun before = now;
  before.started = "2027-01-02T08:00:00";
  // Before: bob had nothing in "data", root 8192 more there, and a block
  // "old" of 12288 that is gone now; "Owner no longer exists" is as now.
  platform::HistoryBlock& data = before.blocks[1];
  data.owners.erase(data.owners.begin());     // bob
  data.owners[0].figures.disk_space = 12288;  // root
  data.figures.disk_space = 16384 + 8192;
  before.blocks.push_back({"old", {1, 1, 12288, 12288}, {}});
  before.owners = {{0, "root", {2, 16, 16384, 16384}},
                   {7, "Owner no longer exists", {1, 1, 4096, 4096}},
                   {8, "Owner no longer exists", {1, 5000, 8192, 8192}},
                   {5, "carol", {1, 1, 12288, 12288}}};
  UsageGrowth growth = CompareRuns(now, before);
  growth.line = {{"2027-01-01T08:00:00", 30000},
                 {"2027-01-02T08:00:00", 40960},
                 {"2027-01-09T08:00:00", 24576}};
  const std::string page =
      UsagePage(s.run, s.header, s.blocks, s.owners, s.totals, &growth);

  const size_t section = page.find("<section class=\"growth\">");
  ASSERT_NE(section, std::string::npos);
  EXPECT_LT(section, page.find("Disk space by block"));
  EXPECT_THAT(page, HasSubstr("Who grew from 2027-01-02T08:00:00 to "
                              "2027-01-09T08:00:00"));
  // Owners by change, largest first: bob (new) +4,096, then the one that
  // stayed, then root -8,192, then carol gone -12,288.
  const std::string owners_table =
      page.substr(section, page.find("</table>", section) - section);
  const size_t bob = owners_table.find("<bdi>bob</bdi> (new)");
  const size_t same = owners_table.find("<bdi>Owner no longer exists</bdi>");
  const size_t root = owners_table.find("<bdi>root</bdi>");
  const size_t carol = owners_table.find("<bdi>carol</bdi> (gone)");
  ASSERT_NE(bob, std::string::npos) << owners_table;
  ASSERT_NE(carol, std::string::npos) << owners_table;
  EXPECT_LT(bob, same);
  EXPECT_LT(same, root);
  EXPECT_LT(root, carol);
  EXPECT_THAT(owners_table, HasSubstr("<span class=\"up\" title=\"+4,096 "
                                      "bytes\">+4.0 KiB</span>"));
  EXPECT_THAT(owners_table,
              HasSubstr("<span class=\"down\" title=\"&#8722;12,288 "
                        "bytes\">&#8722;12.0 KiB</span>"));
  EXPECT_THAT(page, HasSubstr("<bdi>old</bdi> (gone)"));
  // The line: one point per run, each with its date and figure.
  EXPECT_THAT(page, HasSubstr("Disk space over the last 3 runs"));
  EXPECT_THAT(page, HasSubstr("<title>2027-01-02T08:00:00: 40.0 KiB "
                              "(40,960 bytes)</title>"));
  // The change column: data's total and the grand total.
  EXPECT_THAT(page, HasSubstr("<th class=\"num\">Change</th>"));
  EXPECT_THAT(page, HasSubstr("<span class=\"num\">Change</span>"));
  EXPECT_THAT(page, HasSubstr("83.3%</span><span class=\"num\"><span "
                              "class=\"down\" title=\"&#8722;4,096 "
                              "bytes\">&#8722;4.0 KiB</span></span>"));
  EXPECT_THAT(page,
              HasSubstr("100.0%</td><td class=\"num\">0</td></tr></tfoot>"));

  // Without an earlier run: none of it.
  UsageGrowth first;
  const std::string plain =
      UsagePage(s.run, s.header, s.blocks, s.owners, s.totals, &first);
  EXPECT_THAT(plain, Not(HasSubstr("Who grew")));
  EXPECT_THAT(plain, Not(HasSubstr(">Change<")));
}

// A volume walked as the run walks it, kept to a depth (/D:): every file
// charged alike to its block, the owner table, the totals and the kept
// directories. The root's own files make the first block.
struct KeptTree {
  explicit KeptTree(int depth) : directories(depth) {
    run.drive = "F:";
    run.volume_path = "SYS:";
    header.title_line = "Plenzor 1.00 run at 14:03:27 on 05-21-1997";
    blocks.EndBlock("Root Directory", {});
  }
  void Enter(std::string_view name) { directories.Enter(name); }
  void Leave() { directories.Leave(); }
  void Skip(std::string_view name, uint16_t error) {
    directories.Skipped(name, error);
  }
  void File(std::string_view owner, uint32_t id, int64_t disk_space) {
    const uint64_t size = static_cast<uint64_t>(disk_space) - 1;
    blocks.Charge(owner, id, size, disk_space,
                  static_cast<uint64_t>(disk_space));
    owners.ChargeOwner(owner, size, disk_space, id);
    directories.ChargeFile(size, disk_space, static_cast<uint64_t>(disk_space));
    directories.ChargeOwner(owner, id, size, disk_space,
                            static_cast<uint64_t>(disk_space));
    block.Charge(size, disk_space, static_cast<uint64_t>(disk_space));
  }
  // A block: its directory entered, `fill` run inside it, then left.
  template <typename Fill>
  void Block(std::string_view name, const Fill& fill) {
    Enter(name);
    fill();
    Leave();
    blocks.EndBlock(name, block);
    totals.Add(block);
    block = {};
  }
  std::string Page(const UsageGrowth* growth = nullptr) const {
    return UsagePage(run, header, blocks, owners, totals, growth, &directories);
  }

  OwnerByBlock blocks;
  OwnerTable owners;
  UsageFigures totals;
  DirectoryUsage directories;
  UsageFigures block;
  ExportRun run;
  PageHeader header;
};

// "data" holds "big" (root 8 KiB, bob 4 KiB in "big\deep"), "small" (bob
// 4 KiB) and "locked", which the walk could not enter; "tiny" is a second
// block of one empty directory.
KeptTree DataTree() {
  KeptTree tree(3);
  tree.Block("data", [&] {
    tree.Enter("small");
    tree.File("bob", 1001, 4096);
    tree.Leave();
    tree.Enter("big");
    tree.File("root", 0, 8192);
    tree.Enter("deep");
    tree.File("bob", 1001, 4096);
    tree.Leave();
    tree.Leave();
    tree.Skip("locked", 70);
  });
  tree.Block("tiny", [&] {
    tree.Enter("none");
    tree.Leave();
  });
  return tree;
}

// The text of the first element `open` (a tag with its class) whose text
// begins with `name`'s <bdi>, up to its end `close`.
std::string RowOf(const std::string& page, const std::string& open,
                  const std::string& name, const std::string& close) {
  for (size_t at = page.find(open); at != std::string::npos;
       at = page.find(open, at + 1)) {
    const size_t bdi = page.find("<bdi>", at);
    if (page.compare(bdi, name.size() + 11, "<bdi>" + name + "</bdi>") == 0) {
      return page.substr(at, page.find(close, at) - at);
    }
  }
  return {};
}

TEST(UsagePageTest, BlocksUnfoldIntoTheirDirectoriesLargestFirst) {
  const KeptTree tree = DataTree();
  const std::string page = tree.Page();
  const std::vector<std::string> folds = Folds(page);
  // The block's fold: its owners (bob and root tie, bob met first), then its
  // directories largest first, "big" holding "deep"; "locked" last, saying why
  // it has no figures.
  const size_t data = page.find("<details class=\"block\"><summary");
  ASSERT_NE(data, std::string::npos);
  const std::string block = page.substr(
      data, page.find("<details class=\"block\">", data + 1) - data);
  EXPECT_EQ(Names(block),
            std::vector<std::string>(
                {"data", "bob", "root", "big", "deep", "small", "locked"}));
  // "big" opens (it has a kept sub-directory); "small" and "locked" are
  // rows. Each shows its figures in the block columns.
  const std::string big =
      RowOf(page, "<details class=\"dir\">", "big", "</summary>");
  EXPECT_THAT(big, HasSubstr("padding-left:28px"));
  EXPECT_THAT(big, HasSubstr("</span><span class=\"num\">2</span><span "
                             "class=\"num\" title=\"12,286 bytes\">12.0 "
                             "KiB</span><span class=\"num\" title=\"12,288 "
                             "bytes\">12.0 KiB</span><span class=\"num "
                             "share\">75.0%</span>"));
  // Its bar against "data" (16 KiB): root's piece then bob's, in the
  // owners' colours by their rank in the volume (bob 8 KiB first, then
  // root: a tie kept in the table's order, bob met first).
  EXPECT_THAT(big, HasSubstr("<rect x=\"0.00\" width=\"250.00\" height=\"1\" "
                             "fill=\"#0072b2\"><title>bob: 4.0 KiB (4,096 "
                             "bytes)</title></rect><rect x=\"250.00\" "
                             "width=\"500.00\" height=\"1\" "
                             "fill=\"#e69f00\"><title>root: 8.0 KiB (8,192 "
                             "bytes)</title></rect>"));
  const std::string deep =
      RowOf(page, "<div class=\"cols\">", "deep", "</div>");
  EXPECT_THAT(deep, HasSubstr("padding-left:44px"));
  // Against "big": a third of it.
  EXPECT_THAT(deep, HasSubstr("width=\"333.33\""));
  EXPECT_THAT(RowOf(page, "<div class=\"cols\">", "locked", "</div>\n"),
              HasSubstr("<span class=\"skip\">Not entered: Error 70</span>"));
  // An empty directory has no bar; no block row holds the root's files'
  // directories, and without /D: nothing of this is there.
  EXPECT_THAT(RowOf(page, "<div class=\"cols\">", "none", "</div>\n"),
              Not(HasSubstr("<svg")));
  const std::string plain =
      UsagePage(tree.run, tree.header, tree.blocks, tree.owners, tree.totals);
  EXPECT_THAT(plain, Not(HasSubstr("class=\"dir")));
  EXPECT_THAT(plain, Not(HasSubstr("big")));
}

// Of each level the twenty largest are shown, ties in walk order, and the
// rest summed on one line: none for twenty, "1 more directory" for 21.
TEST(UsagePageTest, EachLevelShowsTheTwentyLargestAndSumsTheRest) {
  const struct {
    int children;
    std::string more;  // the "more" line's text; empty: none
    int64_t rest;      // its disk space, in units of 4 KiB
  } cases[] = {
      {20, "", 0},
      {21, "1 more directory", 1},
      {25, "5 more directories", 1 + 2 + 3 + 4 + 5},
  };
  for (const auto& c : cases) {
    KeptTree tree(2);
    tree.Block("b", [&] {
      // Sizes 1..n units met in a scrambled order, so the page must sort.
      for (int i = 0; i < c.children; ++i) {
        const int units = 1 + (i * 11) % c.children;
        tree.Enter("d" + std::to_string(units));
        for (int f = 0; f < units; ++f) tree.File("u", 5, 4096);
        tree.Leave();
      }
    });
    const std::string page = tree.Page();
    std::vector<std::string> expected = {"b", "u"};
    for (int units = c.children; units > c.children - 20; --units) {
      expected.push_back("d" + std::to_string(units));
    }
    const size_t block = page.find("<details class=\"block\">");
    EXPECT_EQ(
        Names(page.substr(
            block, page.find("<details class=\"block\">", block + 1) - block)),
        expected)
        << c.children;
    const size_t more = page.find("<div class=\"cols more\">");
    if (c.more.empty()) {
      EXPECT_EQ(more, std::string::npos) << c.children;
      continue;
    }
    ASSERT_NE(more, std::string::npos) << c.children;
    const std::string line =
        page.substr(more, page.find("</div>", more) - more);
    EXPECT_THAT(line,
                HasSubstr("px\">" + c.more + "</span><span class=\"num\">" +
                          std::to_string(c.rest) + "</span>"));
    EXPECT_THAT(
        line, HasSubstr("title=\"" + PageFigure(c.rest * 4096) + " bytes\">"));
  }
}

// A volume of 8 blocks, each 40 x 40 x 6 directories (76,800 in all,
// every directory shown at each level but the top), 14 owners: the page
// unfolds the largest directories first until its bound of rows, and
// stays under 2 MB; unbounded it would show every one of them.
TEST(UsagePageTest, ManyDirectoriesUnfoldLargestFirstWithinTheBound) {
  KeptTree tree(4);
  for (int b = 0; b < 8; ++b) {
    tree.Block("block" + std::to_string(b), [&] {
      for (int i = 0; i < 40; ++i) {
        tree.Enter("a" + std::to_string(i));
        for (int j = 0; j < 40; ++j) {
          tree.Enter("b" + std::to_string(j));
          for (int k = 0; k < 6; ++k) {
            tree.Enter("c" + std::to_string(k));
            const int owner = (b + i + j + k) % 14;
            tree.File("owner" + std::to_string(owner),
                      static_cast<uint32_t>(owner),
                      4096 * (1 + b * 3 + (i * 11 + j * 5 + k) % 17));
            tree.File("owner" + std::to_string((owner + 3) % 14),
                      static_cast<uint32_t>((owner + 3) % 14), 4096);
            tree.Leave();
          }
          tree.Leave();
        }
        tree.Leave();
      }
    });
  }
  const DirectoryFolds unbounded = UnfoldLargestFirst(
      tree.directories, tree.directories.directories().size());
  ASSERT_GT(unbounded.rows, 10 * kShownDirectoryRows);
  const DirectoryFolds folds = UnfoldLargestFirst(tree.directories);
  EXPECT_LE(folds.rows, kShownDirectoryRows);
  EXPECT_GT(folds.rows, kShownDirectoryRows - kShownPerLevel - 1);
  // Largest first across the tree: the largest directory below a block
  // opens, the smallest shown one with directories below it does not.
  const std::vector<DirectoryNode>& nodes = tree.directories.directories();
  std::vector<uint32_t> second;  // depth 2, shown
  for (const auto& [place, shown] : folds.shown) {
    if (nodes[place].depth == 1)
      second.insert(second.end(), shown.begin(), shown.end());
  }
  ASSERT_FALSE(second.empty());
  const auto by_space = [&](uint32_t a, uint32_t b) {
    return nodes[a].totals.disk_space < nodes[b].totals.disk_space;
  };
  EXPECT_TRUE(folds.shown.contains(
      *std::max_element(second.begin(), second.end(), by_space)));
  EXPECT_FALSE(folds.shown.contains(
      *std::min_element(second.begin(), second.end(), by_space)));
  // Of each unfolded directory, no child left out is larger than one shown.
  for (const auto& [place, shown] : folds.shown) {
    for (const uint32_t child : ChildrenOf(tree.directories, place)) {
      if (std::find(shown.begin(), shown.end(), child) != shown.end()) continue;
      for (const uint32_t kept : shown) {
        EXPECT_GE(nodes[kept].totals.disk_space,
                  nodes[child].totals.disk_space);
      }
    }
  }

  const std::string page = tree.Page();
  EXPECT_LT(page.size(), 2u << 20);
  size_t rows = 0;
  for (const std::string_view row : {"<svg class=\"dbar\"", "cols more\">"}) {
    for (size_t at = page.find(row); at != std::string::npos;
         at = page.find(row, at + 1)) {
      ++rows;
    }
  }
  EXPECT_EQ(rows, folds.rows);
}

TEST(UsagePageTest, LoadsNothingAndForbidsScripts) {
  Sample s;
  s.header.saturated = true;
  const std::string page =
      UsagePage(s.run, s.header, s.blocks, s.owners, s.totals);
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n"));
  EXPECT_THAT(page, HasSubstr("<meta charset=\"utf-8\">"));
  EXPECT_THAT(page, HasSubstr("<meta http-equiv=\"Content-Security-Policy\" "
                              "content=\"default-src 'none'; style-src "
                              "'unsafe-inline'; img-src data:\">"));
  for (const char* loads :
       {"<script", "src=", "href", "url(", "@import", "//", "<link"}) {
    EXPECT_THAT(page, Not(HasSubstr(loads))) << loads;
  }
  EXPECT_THAT(page, HasSubstr("Some figures reached their largest value"));
}

// Hostile names as they could reach the page from anywhere (the DOS names
// of the host's entries escape <, > and " already; these do not).
struct HostileSample : Sample {
  static std::string EveryByte() {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    return bytes;
  }
  // The every-byte name as a reader sees it: controls and bytes that are
  // not UTF-8 (here every byte from 80h: no two of them in a row make a
  // character) as "%" and hex, the rest as it is.
  static std::string EveryByteShown() {
    std::string shown;
    for (int b = 0; b < 256; ++b) {
      if (b < 0x20 || b >= 0x7F) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", b);
        shown += hex;
      } else {
        shown += static_cast<char>(b);
      }
    }
    return shown;
  }

  HostileSample()
      : Sample("<script>document.title='ran'</script>", EveryByte(),
               "<img src=x onerror=\"document.title='ran'\">") {
    run.volume_path = "SYS:</title><script>alert(1)</script>";
  }
};

TEST(UsagePageInBrowserTest, HostileNamesShowAsTextAndRunNothing) {
  const std::string chromium = testing::FindChromium();
  if (chromium.empty()) {
    GTEST_SKIP() << "no Chromium: set PLENZOR_CHROMIUM or put chromium on "
                    "PATH (tools/install-deps --tests installs it)";
  }
  HostileSample s;
  const testing::TempDir dir;
  const std::string path = dir.Path("page.html");
  std::ofstream(path, std::ios::binary)
      << UsagePage(s.run, s.header, s.blocks, s.owners, s.totals);

  const testing::BrowserRun run = testing::DumpDom(chromium, path);
  // A script that ran alert() holds the browser until it is killed.
  ASSERT_TRUE(run.finished) << "Chromium did not end (a dialog?)\n" << run.err;
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string& dom = run.out;
  // No element was made of a name, and no script changed the title.
  for (const std::string_view element : {"<script", "<img"}) {
    const size_t at = dom.find(element);
    EXPECT_EQ(at, std::string::npos)
        << "a name made an element: "
        << dom.substr(at == std::string::npos ? 0 : at, 120);
  }
  EXPECT_EQ(
      testing::DomTitle(dom),
      "F: SYS:</title><script>alert(1)</script> - " + s.header.title_line);

  const std::vector<std::string> text = testing::DomTextNodes(dom);
  auto shown = [&](const std::string& node) {
    return std::count(text.begin(), text.end(), node);
  };
  // Each name is one text node wherever it stands: the legend, the table
  // below the bars, the owner table (owners); the bar label and the table
  // (blocks).
  EXPECT_EQ(shown("<script>document.title='ran'</script>"), 4);
  EXPECT_EQ(shown(HostileSample::EveryByteShown()), 3);
  EXPECT_EQ(shown("<img src=x onerror=\"document.title='ran'\">"), 2);
  EXPECT_EQ(shown("SYS:</title><script>alert(1)</script>"), 1);
  // And in the hover text of the bar's piece.
  EXPECT_EQ(shown(HostileSample::EveryByteShown() +
                  " in <img src=x onerror=\"document.title='ran'\">: Files: "
                  "1, File Size: 2.9 KiB (3,000 bytes), Disk Space: 4.0 KiB "
                  "(4,096 bytes), 16.7% of the volume"),
            1);
}

// 100 blocks, each with every one of 200 owners: 20,000 rows of owners in
// blocks. Folded, the page holds a bar and a row per block and a row per
// owner, about 300 rows of some 25 pixels (near 10,000 pixels at 1200
// wide); opened, the 20,000 rows make it some 500,000. 20,000 pixels is
// twice what the folded page needs and a twenty-fifth of the opened one.
TEST(UsagePageInBrowserTest, AHundredBlocksOfTwoHundredOwnersStayShortFolded) {
  const std::string chromium = testing::FindChromium();
  if (chromium.empty()) {
    GTEST_SKIP() << "no Chromium: set PLENZOR_CHROMIUM or put chromium on "
                    "PATH (tools/install-deps --tests installs it)";
  }
  constexpr int kBlocks = 100;
  constexpr int kOwners = 200;
  constexpr int kFoldedBound = 20000;
  auto numbered = [](std::string_view stem, int n) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*s-%03d", static_cast<int>(stem.size()),
                  stem.data(), n);
    return std::string(text);
  };
  OwnerByBlock blocks;
  OwnerTable owners;
  UsageFigures totals;
  for (int b = 0; b < kBlocks; ++b) {
    UsageFigures block_totals;
    for (int o = 0; o < kOwners; ++o) {
      const int64_t disk_space = 4096 * (1 + (b * 7 + o * 13) % 97);
      const uint64_t size = static_cast<uint64_t>(disk_space) - 100;
      const std::string name = numbered("owner", o);
      blocks.Charge(name, static_cast<uint32_t>(1000 + o), size, disk_space,
                    static_cast<uint64_t>(disk_space));
      owners.ChargeOwner(name, size, disk_space,
                         static_cast<uint32_t>(1000 + o));
      block_totals.files += 1;
      block_totals.bytes += static_cast<int64_t>(size);
      block_totals.disk_space += disk_space;
    }
    blocks.EndBlock(numbered("block", b), block_totals);
    totals.files += block_totals.files;
    totals.bytes += block_totals.bytes;
    totals.disk_space += block_totals.disk_space;
  }
  Sample s;
  const testing::TempDir dir;
  const std::string path = dir.Path("page.html");
  std::ofstream(path, std::ios::binary)
      << UsagePage(s.run, s.header, blocks, owners, totals);

  const testing::PageHeights heights =
      testing::MeasurePage(chromium, path, 1200);
  ASSERT_TRUE(heights.run.finished && heights.run.status == 0)
      << heights.run.err;
  ASSERT_TRUE(heights.measured) << heights.run.out.substr(0, 2000);
  EXPECT_LT(heights.folded, kFoldedBound) << "opened: " << heights.opened;
  EXPECT_GT(heights.opened, kFoldedBound) << "folded: " << heights.folded;

  // Folded, yet every name is in the page: each block in its bar and its
  // summary, each owner in each block and in the owner table.
  const testing::BrowserRun run = testing::DumpDom(chromium, path);
  ASSERT_TRUE(run.finished && run.status == 0) << run.err;
  const std::vector<std::string> text = testing::DomTextNodes(run.out);
  std::map<std::string, int> shown;
  for (const std::string& node : text) ++shown[node];
  for (int b = 0; b < kBlocks; ++b) {
    EXPECT_EQ(shown[numbered("block", b)], 2) << numbered("block", b);
  }
  for (int o = 0; o < kOwners; ++o) {
    EXPECT_GE(shown[numbered("owner", o)], kBlocks + 1) << numbered("owner", o);
  }
  EXPECT_EQ(run.out.find("<details open"), std::string::npos);
}

// Opened in Chromium, a block's fold holds its directories' names and
// figures as text, row by row; folded they take no room, opened they do.
TEST(UsagePageInBrowserTest, UnfoldingShowsTheDirectoriesNamesAndFigures) {
  const std::string chromium = testing::FindChromium();
  if (chromium.empty()) {
    GTEST_SKIP() << "no Chromium: set PLENZOR_CHROMIUM or put chromium on "
                    "PATH (tools/install-deps --tests installs it)";
  }
  const KeptTree tree = DataTree();
  const testing::TempDir dir;
  const std::string path = dir.Path("page.html");
  std::ofstream(path, std::ios::binary) << tree.Page();

  const testing::BrowserRun run = testing::DumpDom(chromium, path);
  ASSERT_TRUE(run.finished && run.status == 0) << run.err;
  const std::vector<std::string> text = testing::DomTextNodes(run.out);
  // A row's name and the texts after it, its bar's hover texts ("bob: 4.0
  // KiB (4,096 bytes)") left out.
  const auto row = [&](const std::string& name, size_t count = 5) {
    std::vector<std::string> cells;
    auto at = std::find(text.begin(), text.end(), name);
    for (; at != text.end() && cells.size() < count; ++at) {
      if (at->find(": ") == std::string::npos || at->starts_with("Not")) {
        cells.push_back(*at);
      }
    }
    return cells;
  };
  EXPECT_EQ(row("big"), std::vector<std::string>(
                            {"big", "2", "12.0 KiB", "12.0 KiB", "75.0%"}));
  EXPECT_EQ(row("deep"), std::vector<std::string>(
                             {"deep", "1", "4.0 KiB", "4.0 KiB", "25.0%"}));
  EXPECT_EQ(row("small"), std::vector<std::string>(
                              {"small", "1", "4.0 KiB", "4.0 KiB", "25.0%"}));
  EXPECT_EQ(row("locked", 2),
            std::vector<std::string>({"locked", "Not entered: Error 70"}));
  // The fold nests: "deep" is inside "big"'s <details>, which is inside
  // the block's.
  const size_t block = run.out.find("<details class=\"block\">");
  const size_t big = run.out.find("<details class=\"dir\">", block);
  const size_t deep = run.out.find("<bdi>deep</bdi>", big);
  ASSERT_NE(big, std::string::npos);
  EXPECT_LT(deep, run.out.find("</details>", big));

  const testing::PageHeights heights =
      testing::MeasurePage(chromium, path, 1200);
  ASSERT_TRUE(heights.run.finished && heights.run.status == 0)
      << heights.run.err;
  ASSERT_TRUE(heights.measured) << heights.run.out.substr(0, 2000);
  // Opened: the two blocks' owners (3 rows) and five directory rows more,
  // each at least 15 pixels.
  EXPECT_GE(heights.opened - heights.folded, 8 * 15)
      << heights.folded << " " << heights.opened;
}

}  // namespace
}  // namespace plenzor::report
