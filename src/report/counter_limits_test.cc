// Counters hold at their largest value instead of wrapping, and say so.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "report/owner_table.h"

namespace plenzor::report {
namespace {

constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();

// A file charged to its owner as the file scan charges it: its disk space
// rounded by the allocation unit.
void ChargeOwnerFile(Accounts& accounts, std::string_view name, uint64_t size,
                     uint32_t owner_id = 0) {
  accounts.ChargeOwner(name, size, FileDiskSpace(size, accounts.AllocationUnit),
                       owner_id, 0);
}

TEST(AddToCounterTest, SaturatesInsteadOfWrapping) {
  const struct {
    int64_t counter;
    uint64_t amount;
    int64_t after;
    bool exact;
  } cases[] = {
      {0, 5, 5, true},
      {kLargest - 5, 5, kLargest, true},
      {kLargest - 5, 6, kLargest, false},
      {1, uint64_t{1} << 63, kLargest, false},
      {kLargest, 0, kLargest, true},
      {kLargest, 1, kLargest, false},
      {0, UINT64_MAX, kLargest, false},
  };
  for (const auto& c : cases) {
    int64_t counter = c.counter;
    EXPECT_EQ(AddToCounter(counter, c.amount), c.exact) << c.counter;
    EXPECT_EQ(counter, c.after) << c.counter;
  }
}

TEST(AccountsTest, SparseFilesNearTheLimitSaturateBlockAndOwner) {
  Accounts accounts;
  accounts.AllocationUnit = 4096;
  const uint64_t huge = uint64_t{1}
                        << 62;  // a sparse file ext4 or tmpfs allows
  for (int i = 0; i < 3; ++i) {
    accounts.ChargeBranch(huge, 0);
    ChargeOwnerFile(accounts, "JOE", huge);
  }
  accounts.ChargeBranch(5 << 20, 0);
  ChargeOwnerFile(accounts, "JOE", 5 << 20);
  EXPECT_TRUE(accounts.Saturated());
  EXPECT_EQ(accounts.block.BranchFiles, 4);
  EXPECT_EQ(accounts.block.BranchSize, kLargest);
  EXPECT_EQ(accounts.block.BranchDiskSpace, kLargest);
  const OwnerEntry& joe = accounts.OwnerTable.Entry(1);
  EXPECT_EQ(joe.OwnerFiles, 4);
  EXPECT_EQ(joe.OwnerSize, kLargest);  // never a small number again

  Accounts exact;
  exact.AllocationUnit = 4096;
  exact.ChargeBranch(huge, 0);
  ChargeOwnerFile(exact, "ANN", huge);
  EXPECT_FALSE(exact.Saturated());
}

}  // namespace
}  // namespace plenzor::report
