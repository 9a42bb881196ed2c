// A block's and an owner's counters hold at their largest value instead
// of wrapping, and say so (the counters themselves: usage_figures_test).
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
  EXPECT_TRUE(accounts.AnySaturated());
  EXPECT_EQ(accounts.block.files, 4);
  EXPECT_EQ(accounts.block.bytes, kLargest);
  EXPECT_EQ(accounts.block.disk_space, kLargest);
  const OwnerEntry& joe = accounts.OwnerTable.Entry(1);
  EXPECT_EQ(joe.figures.files, 4);
  EXPECT_EQ(joe.figures.bytes, kLargest);  // never a small number again

  Accounts exact;
  exact.AllocationUnit = 4096;
  exact.ChargeBranch(huge, 0);
  ChargeOwnerFile(exact, "ANN", huge);
  EXPECT_FALSE(exact.AnySaturated());
}

}  // namespace
}  // namespace plenzor::report
