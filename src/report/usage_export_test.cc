#include "report/usage_export.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "report/directory_usage.h"
#include "report/text_sink.h"
#include "report/usage_growth.h"
#include "report/usage_page.h"

namespace plenzor::report {
namespace {

// The chunks an export hands on, in order.
class ChunkSink : public TextSink {
 public:
  std::string text;
  std::vector<size_t> chunks;

 private:
  void WriteChunk(std::string_view chunk) override {
    text += chunk;
    chunks.push_back(chunk.size());
  }
};

std::string CsvText(const OwnerByBlock& blocks, const UsageFigures& totals,
                    const UsageGrowth* growth = nullptr,
                    const DirectoryUsage* directories = nullptr) {
  ChunkSink sink;
  CsvExport(sink, blocks, totals, growth, directories);
  return sink.text;
}

std::string JsonText(const ExportRun& run, const OwnerByBlock& blocks,
                     const UsageFigures& totals,
                     const UsageGrowth* growth = nullptr,
                     const DirectoryUsage* directories = nullptr) {
  ChunkSink sink;
  JsonExport(sink, run, blocks, totals, growth, directories);
  return sink.text;
}

// A file charged to its owner in the block being counted; each block's
// totals (its allocated bytes too) are given as it ends, as Accounts keeps
// them, and the grand totals as the run folds them.
void ChargeFile(OwnerByBlock& blocks, std::string_view owner, uint32_t id,
                uint64_t size, int64_t disk_space, uint64_t allocated) {
  blocks.Charge(owner, id, size, disk_space, allocated);
}

// Two blocks, two owners; one name that needs quoting in CSV. What the file
// system allocated differs from the disk space: a preallocated file, a
// sparse one, and a file whose owner could not be looked up (in its block's
// totals only).
struct Sample {
  OwnerByBlock blocks;
  UsageFigures totals{4, 3023, 16384, 16384};

  Sample() {
    ChargeFile(blocks, "root", 0, 6, 4096, 8192);
    blocks.EndBlock("Root Directory", {1, 6, 4096, 8192});
    ChargeFile(blocks, "a,\"b\"", 1001, 3000, 4096, 0);
    ChargeFile(blocks, "root", 0, 10, 4096, 4096);
    // and a file of 7 bytes whose owner was not found: 4096 allocated
    blocks.EndBlock("data", {3, 3017, 12288, 8192});
  }
};

TEST(UsageExportTest, CsvHasOwnerRowsThenBlockOwnerAndGrandTotals) {
  Sample s;
  EXPECT_EQ(CsvText(s.blocks, s.totals),
            "block,owner,owner_id,files,bytes,disk_space,allocated\r\n"
            "Root Directory,root,0,1,6,4096,8192\r\n"
            "data,\"a,\"\"b\"\"\",1001,1,3000,4096,0\r\n"
            "data,root,0,1,10,4096,4096\r\n"
            "Root Directory,*,,1,6,4096,8192\r\n"
            "data,*,,3,3017,12288,8192\r\n"
            "*,root,0,2,16,8192,12288\r\n"
            "*,\"a,\"\"b\"\"\",1001,1,3000,4096,0\r\n"
            "*,*,,4,3023,16384,16384\r\n");
}

TEST(UsageExportTest, JsonHoldsTheRunTheBlocksTheOwnersAndTheTotals) {
  Sample s;
  const ExportRun run{"1997-05-21T14:03:27", "F:", "SYS:", 4096};
  // Ordered, so the keys' order can be checked.
  const auto json =
      nlohmann::ordered_json::parse(JsonText(run, s.blocks, s.totals));
  EXPECT_EQ(json["started"], "1997-05-21T14:03:27");
  EXPECT_EQ(json["drive"], "F:");
  EXPECT_EQ(json["volume_path"], "SYS:");
  EXPECT_EQ(json["allocation_unit"], 4096);
  ASSERT_EQ(json["blocks"].size(), 2u);
  const auto& data = json["blocks"][1];
  EXPECT_EQ(data["name"], "data");
  EXPECT_EQ(data["bytes"], 3017);
  EXPECT_EQ(data["allocated"], 8192);
  ASSERT_EQ(data["owners"].size(), 2u);
  EXPECT_EQ(data["owners"][0]["name"], "a,\"b\"");  // first met in the block
  EXPECT_EQ(data["owners"][0]["id"], 1001);
  EXPECT_EQ(data["owners"][0]["allocated"], 0);
  EXPECT_EQ(data["owners"][1]["disk_space"], 4096);
  ASSERT_EQ(json["owners"].size(), 2u);
  EXPECT_EQ(json["owners"][0]["name"], "root");  // first met in the run
  EXPECT_EQ(json["owners"][0]["files"], 2);
  EXPECT_EQ(json["owners"][0]["allocated"], 12288);
  EXPECT_EQ(json["totals"]["files"], 4);
  EXPECT_EQ(json["totals"]["disk_space"], 16384);
  EXPECT_EQ(json["totals"]["allocated"], 16384);
  // Each figure object has its keys in the CSV's order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : json["totals"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"files", "bytes", "disk_space",
                                            "allocated"}));
}

// Every export spells a name one way, valid UTF-8 and lossless: a byte
// that is no part of valid UTF-8, or a control, as "%" and two hex digits;
// the report's own escapes and valid UTF-8 as they are. Two names that
// differ stay two.
TEST(UsageExportTest, EveryExportSpellsANameAlikeAndKeepsNamesApart) {
  const struct {
    const char* name;
    const char* spelled;
  } cases[] = {
      {"caf\xe9", "caf%E9"},
      {"caf\xe8", "caf%E8"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},  // valid UTF-8
      {"a%25b", "a%25b"},              // the report's escape of "%"
      {"x\xc2\x85y", "x%C2%85y"},      // a C1 control as UTF-8
      {"\xf0\x9f\x98", "%F0%9F%98"},   // a cut four-byte sequence
      {"t\x7f", "t%7F"},
  };
  OwnerByBlock blocks;
  uint32_t id = 1;
  for (const auto& c : cases) ChargeFile(blocks, c.name, id++, 1, 512, 512);
  blocks.EndBlock("Root Directory", {7, 7, 3584, 3584});
  const UsageFigures totals{7, 7, 3584, 3584};
  const std::string csv = CsvText(blocks, totals);
  const auto json = nlohmann::json::parse(JsonText({}, blocks, totals));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].spelled);
    const std::string spelled = cases[i].spelled;
    EXPECT_NE(csv.find("\r\nRoot Directory," + spelled + "," +
                       std::to_string(i + 1) + ","),
              std::string::npos)
        << csv;
    EXPECT_EQ(json["blocks"][0]["owners"][i]["name"], spelled);
    EXPECT_EQ(HtmlText(cases[i].name), spelled);
  }
}

// The report merges owners by name; the export keeps each object ID apart,
// and the rows of one name add up to the report's row.
TEST(UsageExportTest, OwnersWithOneNameAreRowsOfTheirOwnPerObjectId) {
  OwnerByBlock blocks;
  ChargeFile(blocks, "Owner no longer exists", 7001, 100, 512, 512);
  ChargeFile(blocks, "Owner no longer exists", 7002, 20, 512, 512);
  ChargeFile(blocks, "Owner no longer exists", 7001, 3, 512, 512);
  ChargeFile(blocks, "Owner no longer exists", 9, 4, 512,
             512);  // a user of that name
  blocks.EndBlock("Root Directory", {4, 127, 2048, 2048});
  ChargeFile(blocks, "Owner no longer exists", 7002, 5, 512, 512);
  blocks.EndBlock("a", {1, 5, 512, 512});
  EXPECT_EQ(CsvText(blocks, UsageFigures{5, 132, 2560, 2560}),
            "block,owner,owner_id,files,bytes,disk_space,allocated\r\n"
            "Root Directory,Owner no longer exists,7001,2,103,1024,1024\r\n"
            "Root Directory,Owner no longer exists,7002,1,20,512,512\r\n"
            "Root Directory,Owner no longer exists,9,1,4,512,512\r\n"
            "a,Owner no longer exists,7002,1,5,512,512\r\n"
            "Root Directory,*,,4,127,2048,2048\r\n"
            "a,*,,1,5,512,512\r\n"
            "*,Owner no longer exists,7001,2,103,1024,1024\r\n"
            "*,Owner no longer exists,7002,2,25,1024,1024\r\n"
            "*,Owner no longer exists,9,1,4,512,512\r\n"
            "*,*,,5,132,2560,2560\r\n");
  const auto json =
      nlohmann::json::parse(JsonText({}, blocks, {5, 132, 2560, 2560}));
  ASSERT_EQ(json["owners"].size(), 3u);
  EXPECT_EQ(json["owners"][1]["id"], 7002);
  EXPECT_EQ(json["owners"][1]["bytes"], 25);
  ASSERT_EQ(json["blocks"][0]["owners"].size(), 3u);
  EXPECT_EQ(json["blocks"][0]["owners"][2]["id"], 9);
}

// One ID shown under two names (its user renamed during the run) is a row
// per name, as the report has a row per name.
TEST(UsageExportTest, AnIdShownUnderTwoNamesIsARowPerName) {
  OwnerByBlock blocks;
  ChargeFile(blocks, "joe", 1001, 1, 512, 512);
  ChargeFile(blocks, "joseph", 1001, 2, 512, 512);
  blocks.EndBlock("Root Directory", {2, 3, 1024, 1024});
  const std::vector<OwnerUsage> owners = blocks.RunOwners();
  ASSERT_EQ(owners.size(), 2u);
  EXPECT_EQ(owners[0].name, "joe");
  EXPECT_EQ(owners[1].name, "joseph");
  EXPECT_EQ(owners[1].figures.bytes, 2);
}

// A cell a spreadsheet would run as a formula starts with an apostrophe;
// JSON has the names as every export spells them (a control as "%XX").
TEST(UsageExportTest, CsvNamesThatLookLikeFormulasAreShownAsText) {
  const struct {
    const char* name;
    const char* cell;
    const char* json;
  } cases[] = {
      {"=1+1", "'=1+1", "=1+1"},
      {"+1+1", "'+1+1", "+1+1"},
      {"-1+1", "'-1+1", "-1+1"},
      {"@SUM(1+1)", "'@SUM(1+1)", "@SUM(1+1)"},
      {"=HYPERLINK(\"http://x\",\"y\")",
       "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"",
       "=HYPERLINK(\"http://x\",\"y\")"},
      {"\t=1", "%09=1", "%09=1"},
      {"\r=1", "%0D=1", "%0D=1"},
      {"a=1", "a=1", "a=1"},
      {"a-b", "a-b", "a-b"},
  };
  for (const auto& c : cases) {
    OwnerByBlock blocks;
    ChargeFile(blocks, c.name, 5, 1, 512, 512);
    blocks.EndBlock(c.name, {1, 1, 512, 512});
    const std::string csv = CsvText(blocks, {1, 1, 512, 512});
    const std::string row =
        std::string(c.cell) + "," + c.cell + ",5,1,1,512,512";
    EXPECT_NE(csv.find("\r\n" + row + "\r\n"), std::string::npos)
        << c.name << "\n"
        << csv;
    EXPECT_NE(csv.find("\r\n*," + std::string(c.cell) + ",5,"),
              std::string::npos)
        << c.name;
    const auto json =
        nlohmann::json::parse(JsonText({}, blocks, {1, 1, 512, 512}));
    EXPECT_EQ(json["blocks"][0]["name"], c.json);
    EXPECT_EQ(json["owners"][0]["name"], c.json);
  }
}

// Kept directories to depth 3: "data" holds "big" (root's, and bob's in
// "big\\deep") and "locked", which the walk could not enter; "tiny" is one
// empty directory. The run before had "data\\old" and eve's file in "data".
DirectoryUsage KeptDirectories(bool before) {
  DirectoryUsage usage(3);
  const auto file = [&](std::string_view owner, uint32_t id) {
    usage.ChargeFile(10, 4096, 4096);
    usage.ChargeOwner(owner, id, 10, 4096, 4096);
  };
  usage.Enter("data");
  if (before) file("eve", 1002);
  usage.Enter("big");
  file("root", 0);
  usage.Enter("deep");
  file("bob", 1001);
  usage.Leave();
  usage.Leave();
  if (before) {
    usage.Enter("old");
    file("bob", 1001);
    usage.Leave();
  }
  usage.Skipped("locked", 70);
  usage.Leave();
  usage.Enter("tiny");
  usage.Leave();
  return usage;
}

std::vector<std::string> NamesOf(const nlohmann::ordered_json& list) {
  std::vector<std::string> names;
  for (const auto& item : list) names.push_back(item["name"]);
  return names;
}

// The directories are written one at a time, spliced into the document:
// the text is what dumping the whole tree would give, with and without a
// history to compare with.
TEST(UsageExportTest, JsonDirectoriesAreTheTreeAsTheWholeDocumentWouldBe) {
  OwnerByBlock blocks;
  blocks.EndBlock("Root Directory", {});
  const DirectoryUsage now = KeptDirectories(false);
  const DirectoryUsage before = KeptDirectories(true);
  const ExportRun run{"1997-05-21T14:03:27", "F:", "SYS:", 4096};
  UsageGrowth growth = CompareRuns(HistoryRecord(run, blocks, {}, &now),
                                   HistoryRecord(run, blocks, {}, &before));
  const UsageGrowth* const histories[] = {nullptr, &growth};
  for (const UsageGrowth* changes : histories) {
    SCOPED_TRACE(changes ? "with a history" : "without");
    const std::string text = JsonText(run, blocks, {}, changes, &now);
    const auto json = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(text, json.dump(2) + "\n");
    EXPECT_EQ(json["depth"], 3);
    const auto& top = json["directories"];
    EXPECT_EQ(NamesOf(top), (std::vector<std::string>{"data", "tiny"}));
    EXPECT_EQ(NamesOf(top[0]["children"]),
              (std::vector<std::string>{"big", "locked"}));
    EXPECT_EQ(NamesOf(top[0]["children"][0]["children"]),
              std::vector<std::string>{"deep"});
    EXPECT_EQ(top[0]["children"][0]["children"][0]["owners"][0]["name"], "bob");
    EXPECT_EQ(top[0]["children"][1]["skipped"], "Error 70");
    EXPECT_TRUE(top[1]["children"].empty());
    EXPECT_EQ(top[0]["files"], 2);
    if (changes == nullptr) {
      EXPECT_FALSE(json.contains("gone_directories"));
      continue;
    }
    ASSERT_EQ(json["gone_directories"].size(), 1u);
    EXPECT_EQ(json["gone_directories"][0]["path"], "data\\old");
    EXPECT_EQ(top[0]["owners"].back()["name"], "eve");
    EXPECT_EQ(top[0]["owners"].back()["status"], "gone");
  }
}

// A large export goes out a chunk at a time, never made whole first.
TEST(UsageExportTest, ExportsGoOutInChunks) {
  OwnerByBlock blocks;
  blocks.EndBlock("Root Directory", {});
  DirectoryUsage usage(2);
  usage.Enter("block");
  for (int i = 0; i < 2000; ++i) {
    usage.Enter("directory" + std::to_string(i));
    for (uint32_t id : {1u, 2u, 3u}) {
      usage.ChargeFile(1, 512, 512);
      usage.ChargeOwner("owner" + std::to_string(id), id, 1, 512, 512);
    }
    usage.Leave();
  }
  usage.Leave();
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "JSON" : "CSV");
    ChunkSink sink;
    if (json) {
      JsonExport(sink, {}, blocks, {}, nullptr, &usage);
    } else {
      CsvExport(sink, blocks, {}, nullptr, &usage);
    }
    EXPECT_GT(sink.text.size(), 4 * TextSink::kChunk);
    // Each chunk is at most one row, or one directory's object, past it.
    for (size_t chunk : sink.chunks) {
      EXPECT_LE(chunk, TextSink::kChunk + 1024);
    }
    EXPECT_NE(sink.text.find("directory1999"), std::string::npos);
  }
}

TEST(UsageExportTest, JsonNameAndTimeTexts) {
  EXPECT_TRUE(IsJsonExportName("C:\\OUT\\USAGE.JSON"));
  EXPECT_FALSE(IsJsonExportName("USAGE.CSV"));
  EXPECT_FALSE(IsJsonExportName("JSON"));
  EXPECT_EQ(IsoTimeText({2026, 1, 2}, {3, 4, 5, 99}), "2026-01-02T03:04:05");
}

}  // namespace
}  // namespace plenzor::report
