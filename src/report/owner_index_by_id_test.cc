// The owner charged by object ID first must come out exactly as the owner
// found by name alone, whatever the IDs and names do.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "common/id_slots.h"
#include "report/owner_by_block.h"
#include "report/owner_table.h"

namespace plenzor::report {
namespace {

struct Charge {
  uint32_t id;
  std::string name;
  uint64_t size;
};

// Every case the guess by ID could get wrong, then far more IDs than the
// guesses have slots, so IDs share slots, each ID met again in another order.
std::vector<Charge> HardCharges() {
  std::vector<Charge> charges = {
      {1001, "joe", 1},
      {1002, "joe", 2},     // one name, two IDs
      {1001, "joseph", 4},  // the ID's name changes
      {1001, "joe", 8},
      {1001, "joseph", 16},
      {7001, "Owner no longer exists", 32},
      {7002, "Owner no longer exists", 64},
      {9, "Owner no longer exists", 128},  // a user of that name
      {7001, "Owner no longer exists", 256},
      {0, "", 512},
      {0, "SUPERVISOR", 1024},
  };
  for (uint32_t i = 0; i < 300; ++i) {
    charges.push_back({60000 + i * 7, "USER" + std::to_string(i), i});
  }
  for (uint32_t i = 300; i-- > 0;) {
    // Every third ID now shows another name.
    const std::string name =
        "USER" + std::to_string(i % 3 == 0 ? (i + 1) % 300 : i);
    charges.push_back({60000 + i * 7, name, 3 * i});
  }
  charges.push_back({1002, "joe", 5});
  charges.push_back({7002, "Owner no longer exists", 7});
  return charges;
}

TEST(OwnerIndexByIdTest, TableChargedByIdIsTheTableChargedByName) {
  OwnerTable by_id;
  OwnerTable by_name;
  // Each of by_name's charges comes under an ID never seen before, so none
  // is found by its ID: every one is a search by name.
  uint32_t unseen = 0xF0000000;
  for (const Charge& c : HardCharges()) {
    by_id.ChargeOwner(c.name, c.size, int64_t(c.size) * 2, c.id);
    by_name.ChargeOwner(c.name, c.size, int64_t(c.size) * 2, unseen++);
  }
  ASSERT_EQ(by_id.OwnerCount(), by_name.OwnerCount());
  for (size_t i = 1; i <= by_name.OwnerCount(); ++i) {
    const OwnerEntry& got = by_id.Entry(i);
    const OwnerEntry& want = by_name.Entry(i);
    EXPECT_EQ(std::tie(got.OwnerName, got.figures.files, got.figures.bytes,
                       got.figures.disk_space),
              std::tie(want.OwnerName, want.figures.files, want.figures.bytes,
                       want.figures.disk_space))
        << "entry " << i;
  }
}

// The export's rows per block: an owner is an ID with its name, first met
// first; a block's guesses never reach into the next block.
TEST(OwnerIndexByIdTest, BlockOwnersChargedByIdAreTheOwnersByIdAndName) {
  const std::vector<Charge> charges = HardCharges();
  OwnerByBlock blocks;
  std::vector<std::vector<OwnerUsage>> want(2);
  for (int block = 0; block < 2; ++block) {
    // The second block starts from the end, at owners the first met last.
    for (size_t n = 0; n < charges.size(); ++n) {
      const Charge& c = charges[block == 0 ? n : charges.size() - 1 - n];
      blocks.Charge(c.name, c.id, c.size, int64_t(c.size) * 2, c.size * 3);
      std::vector<OwnerUsage>& owners = want[block];
      size_t at = 0;
      while (at < owners.size() &&
             (owners[at].id != c.id || owners[at].name != c.name)) {
        ++at;
      }
      if (at == owners.size()) owners.push_back({c.id, c.name, {}});
      owners[at].figures.Charge(c.size, int64_t(c.size) * 2, c.size * 3);
    }
    blocks.EndBlock(block == 0 ? "Root Directory" : "DATA", {});
  }
  ASSERT_EQ(blocks.blocks().size(), 2u);
  for (int block = 0; block < 2; ++block) {
    const std::vector<OwnerUsage>& got = blocks.blocks()[block].owners;
    ASSERT_EQ(got.size(), want[block].size()) << "block " << block;
    for (size_t i = 0; i < got.size(); ++i) {
      const OwnerUsage& w = want[block][i];
      EXPECT_EQ(std::tie(got[i].name, got[i].id, got[i].figures.files,
                         got[i].figures.bytes, got[i].figures.disk_space,
                         got[i].figures.allocated),
                std::tie(w.name, w.id, w.figures.files, w.figures.bytes,
                         w.figures.disk_space, w.figures.allocated))
          << "block " << block << " owner " << i;
    }
  }
}

}  // namespace
}  // namespace plenzor::report
