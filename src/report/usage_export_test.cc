#include "report/usage_export.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace plenzor::report {
namespace {

// Two blocks, two owners; one name that needs quoting in CSV.
struct Sample {
  OwnerByBlock blocks;
  OwnerTable owners;
  GrandTotals totals{3, 3016, 12288};

  Sample() {
    blocks.Charge("root", 0, 6, 4096);
    blocks.EndBlock("Root Directory", {1, 6, 4096});
    blocks.Charge("a,\"b\"", 1001, 3000, 4096);
    blocks.Charge("root", 0, 10, 4096);
    blocks.EndBlock("data", {2, 3010, 8192});
    owners.ChargeOwner("root", 6, 4096);
    owners.ChargeOwner("a,\"b\"", 3000, 4096);
    owners.ChargeOwner("root", 10, 4096);
  }
};

TEST(UsageExportTest, CsvHasOwnerRowsThenBlockOwnerAndGrandTotals) {
  Sample s;
  EXPECT_EQ(CsvExport(s.blocks, s.owners, s.totals),
            "block,owner,owner_id,files,bytes,disk_space\r\n"
            "Root Directory,root,0,1,6,4096\r\n"
            "data,\"a,\"\"b\"\"\",1001,1,3000,4096\r\n"
            "data,root,0,1,10,4096\r\n"
            "Root Directory,*,,1,6,4096\r\n"
            "data,*,,2,3010,8192\r\n"
            "*,root,0,2,16,8192\r\n"
            "*,\"a,\"\"b\"\"\",1001,1,3000,4096\r\n"
            "*,*,,3,3016,12288\r\n");
}

TEST(UsageExportTest, JsonHoldsTheRunTheBlocksTheOwnersAndTheTotals) {
  Sample s;
  const ExportRun run{"1997-05-21T14:03:27", "F:", "SYS:", 4096};
  const auto json =
      nlohmann::json::parse(JsonExport(run, s.blocks, s.owners, s.totals));
  EXPECT_EQ(json["started"], "1997-05-21T14:03:27");
  EXPECT_EQ(json["drive"], "F:");
  EXPECT_EQ(json["volume_path"], "SYS:");
  EXPECT_EQ(json["allocation_unit"], 4096);
  ASSERT_EQ(json["blocks"].size(), 2u);
  const auto& data = json["blocks"][1];
  EXPECT_EQ(data["name"], "data");
  EXPECT_EQ(data["bytes"], 3010);
  ASSERT_EQ(data["owners"].size(), 2u);
  EXPECT_EQ(data["owners"][0]["name"], "a,\"b\"");  // first met in the block
  EXPECT_EQ(data["owners"][0]["id"], 1001);
  EXPECT_EQ(data["owners"][1]["disk_space"], 4096);
  ASSERT_EQ(json["owners"].size(), 2u);
  EXPECT_EQ(json["owners"][0]["name"], "root");  // first met in the run
  EXPECT_EQ(json["owners"][0]["files"], 2);
  EXPECT_EQ(json["totals"]["files"], 3);
  EXPECT_EQ(json["totals"]["disk_space"], 12288);
}

TEST(UsageExportTest, JsonShowsAByteThatIsNotUtf8AsAReplacementCharacter) {
  OwnerByBlock blocks;
  OwnerTable owners;
  blocks.Charge("caf\xe9", 7, 1, 512);
  blocks.EndBlock("Root Directory", {1, 1, 512});
  owners.ChargeOwner("caf\xe9", 1, 512);
  const auto json = nlohmann::json::parse(
      JsonExport({}, blocks, owners, GrandTotals{1, 1, 512}));
  EXPECT_EQ(json["owners"][0]["name"], "caf\xef\xbf\xbd");  // U+FFFD
}

TEST(UsageExportTest, JsonNameAndTimeTexts) {
  EXPECT_TRUE(IsJsonExportName("C:\\OUT\\USAGE.JSON"));
  EXPECT_FALSE(IsJsonExportName("USAGE.CSV"));
  EXPECT_FALSE(IsJsonExportName("JSON"));
  EXPECT_EQ(IsoTimeText({2026, 1, 2}, {3, 4, 5, 99}), "2026-01-02T03:04:05");
}

}  // namespace
}  // namespace plenzor::report
