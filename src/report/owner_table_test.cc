/*
 * Checks how file sizes turn into disk-space charges and how those charges gather in block totals,
 * owner rows and the optional export figures. In the Accounts tests the allocation unit is set
 * first, ChargeBranch counts a file for the current block, ChargeOwner credits an owner, and
 * ClearBlock empties the block while the owner rows live on. The last tests use OwnerTable by
 * itself, where rows count from 1 and FindOwner answers 0 for a name it does not hold.
 */
#include "report/owner_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/run_time_error.h"
#include "report/owner_by_block.h"

namespace plenzor::report {
namespace {

// A file charged to its owner as the file scan charges it: its disk space
// rounded by the allocation unit.
void ChargeOwnerFile(Accounts& accounts, std::string_view name, uint64_t size,
                     uint32_t owner_id = 0) {
  // FileDiskSpace runs while the arguments are evaluated, so when it throws for a unit of zero,
  // ChargeOwner is not entered and the table gains no row. The closing 0 is the allocated size.
  accounts.ChargeOwner(name, size, FileDiskSpace(size, accounts.AllocationUnit),
                       owner_id, 0);
}

TEST(FileDiskSpaceTest, RoundsUpToWholeAllocationUnits) {
  struct Case {
    uint64_t size;
    uint32_t unit;
    int64_t charge;
  };
  // With a unit of 4096, a size of 4096 stays at one unit, 8191 takes two and 8193 takes three. At
  // the top, 2^63 - 4097 rounds up to 2^63 - 4096, which still fits an int64_t, whereas 2^63 -
  // 4095 would round to 2^63, one too many, and is held at the maximum.
  const Case cases[] = {
      {1000, 4096, 4096},
      {5000, 4096, 8192},
      {8191, 4096, 8192},
      {4096, 4096, 4096},
      {8193, 4096, 12288},
      {0, 4096, 0},
      {1000, 512, 1024},
      {1, 1, 1},
      {1, 65536, 65536},
      {1, 0xFFFFFFFFu, 0xFFFFFFFF},
      // Near the top the charge is held at the largest counter value.
      {std::numeric_limits<uint64_t>::max(), 4096,
       std::numeric_limits<int64_t>::max()},
      {std::numeric_limits<uint64_t>::max(), 1,
       std::numeric_limits<int64_t>::max()},
      {uint64_t{1} << 62, 4096, int64_t{1} << 62},
      // Rounding up that passes the largest counter value is held too.
      {(uint64_t{1} << 63) - 4096, 4096,
       std::numeric_limits<int64_t>::max() - 4095},
      {(uint64_t{1} << 63) - 4097, 4096,
       std::numeric_limits<int64_t>::max() - 4095},
      {(uint64_t{1} << 63) - 4095, 4096, std::numeric_limits<int64_t>::max()},
      // A unit that is no power of two.
      {7000, 3000, 9000},
      {6000, 3000, 6000},
      {0, 3000, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileDiskSpace(c.size, c.unit), c.charge)
        << c.size << " in units of " << c.unit;
  }
}

TEST(FileDiskSpaceTest, UnitZeroIsDivisionByZeroEvenForAnEmptyFile) {
  // Size 0 is tried too, because a shortcut that answered 0 for empty files before dividing would
  // hide the bad unit.
  for (uint64_t size : {uint64_t{0}, uint64_t{1000}}) {
    try {
      FileDiskSpace(size, 0);
      // Reached when no exception came; without it a normal return would let the test pass.
      ADD_FAILURE() << "no error for size " << size;
    } catch (const RunTimeError& error) {
      EXPECT_EQ(error.number, ErrorNumber::kDivisionByZero);
      EXPECT_EQ(error.place, FailurePlace::kDiskSpaceCharge);
    }
  }
}

TEST(AccountsTest, FirstCountedFileWithUnitZeroChargesNothing) {
  Accounts accounts;
  // No AllocationUnit is set here, so this relies on a fresh Accounts starting with a unit of
  // zero. The failure has to come before the file is counted.
  EXPECT_THROW(accounts.ChargeBranch(0, 0), RunTimeError);
  EXPECT_EQ(accounts.block.files, 0);
  EXPECT_THROW(ChargeOwnerFile(accounts, "JOE", 10), RunTimeError);
  EXPECT_EQ(accounts.OwnerTable.OwnerCount(), 0u);
}

TEST(AccountsTest, ChargesBlockAndOwnerAndClearsOnlyTheBlock) {
  Accounts accounts;
  accounts.AllocationUnit = 4096;
  // The charges are 4096, 8192 and 0: the empty file raises the file count but adds no bytes and
  // no disk space.
  for (uint64_t size : {1000, 5000, 0}) {
    accounts.ChargeBranch(size, 0);
    ChargeOwnerFile(accounts, "JOE", size);
  }
  EXPECT_EQ(accounts.block.files, 3);
  EXPECT_EQ(accounts.block.bytes, 6000);
  EXPECT_EQ(accounts.block.disk_space, 4096 + 8192);
  // A file whose owner could not be looked up counts in the block only.
  accounts.ChargeBranch(10, 0);
  EXPECT_EQ(accounts.block.files, 4);
  accounts.ClearBlock();
  EXPECT_EQ(accounts.block.files, 0);
  EXPECT_EQ(accounts.block.bytes, 0);
  EXPECT_EQ(accounts.block.disk_space, 0);
  ASSERT_EQ(accounts.OwnerTable.OwnerCount(), 1u);
  // The extra 10-byte file was never charged to an owner, so this row has 3 files where the block
  // had reached 4.
  const OwnerEntry& joe = accounts.OwnerTable.Entry(1);
  EXPECT_EQ(joe.figures.files, 3);
  EXPECT_EQ(joe.figures.bytes, 6000);
  EXPECT_EQ(joe.figures.disk_space, 4096 + 8192);
}

// The charge ChargeBranch answers is the file's disk space, and an owner
// charged with it gets what the owner's own rounding gives.
TEST(AccountsTest, BranchChargeServesTheOwnersCharge) {
  Accounts accounts;
  accounts.AllocationUnit = 4096;
  // The charges are 0, 4096, 4096 and 8192, or 16384 in all. JOE gets the value ChargeBranch
  // returned and ANN one computed afresh from the same size, so equal rows show that a caller may
  // reuse the returned charge.
  for (uint64_t size : {0, 1, 4096, 4097}) {
    const int64_t charge = accounts.ChargeBranch(size, 0);
    EXPECT_EQ(charge, FileDiskSpace(size, 4096)) << size;
    accounts.ChargeOwner("JOE", size, charge, 7, 0);
    ChargeOwnerFile(accounts, "ANN", size, 8);
  }
  ASSERT_EQ(accounts.OwnerTable.OwnerCount(), 2u);
  EXPECT_EQ(accounts.OwnerTable.Entry(1).figures.disk_space,
            4096 + 4096 + 8192);
  EXPECT_EQ(accounts.OwnerTable.Entry(1).figures.disk_space,
            accounts.OwnerTable.Entry(2).figures.disk_space);
}

// With an export asked for, what the file system allocated reaches the
// owner's row and the block's totals, a file whose owner could not be
// looked up the block's only; the report's figures stay as they are.
TEST(AccountsTest, AllocatedBytesGoToTheExportsFiguresOnly) {
  Accounts accounts;
  accounts.AllocationUnit = 4096;
  OwnerByBlock by_block;
  // Attached before the first charge so that the allocated bytes of all three files are collected.
  accounts.by_block = &by_block;
  // The allocated sizes differ from the rounded ones in both directions: 3 bytes are charged 4096
  // but occupy 65536, while 1 MiB is charged 1048576 but occupies 8192. Mixing up the two figures
  // would therefore show.
  const struct {
    uint64_t size, allocated;
    bool owned;
  } files[] = {{3, 65536, true}, {1 << 20, 8192, true}, {10, 4096, false}};
  for (const auto& f : files) {
    const int64_t charge = accounts.ChargeBranch(f.size, f.allocated);
    if (f.owned) accounts.ChargeOwner("JOE", f.size, charge, 7, f.allocated);
  }
  // EndBlock is given accounts.block, so it has to run before ClearBlock empties those totals.
  by_block.EndBlock("Root Directory", accounts.block);
  ASSERT_EQ(by_block.blocks().size(), 1u);
  const BlockUsage& block = by_block.blocks()[0];
  EXPECT_EQ(block.totals.allocated, 65536 + 8192 + 4096);
  EXPECT_EQ(block.totals.disk_space, 4096 + (1 << 20) + 4096);
  ASSERT_EQ(block.owners.size(), 1u);
  EXPECT_EQ(block.owners[0].figures.allocated, 65536 + 8192);
  EXPECT_EQ(block.owners[0].figures.disk_space, 4096 + (1 << 20));
  EXPECT_EQ(accounts.OwnerTable.Entry(1).figures.disk_space, 4096 + (1 << 20));
  // The next block starts from nothing.
  accounts.ClearBlock();
  accounts.ChargeBranch(1, 512);
  by_block.EndBlock("A", accounts.block);
  // A leftover from the first block would make this 77824 + 512 = 78336.
  EXPECT_EQ(by_block.blocks()[1].totals.allocated, 512);
}

TEST(AccountsTest, BlockSizeSaturatesInsteadOfWrapping) {
  Accounts accounts;
  accounts.AllocationUnit = 1;
  // This size is above the int64_t maximum, so bytes is held there at once, and the next charge of
  // 2 must leave it there rather than turn it negative.
  accounts.ChargeBranch(std::numeric_limits<uint64_t>::max(), 0);
  accounts.ChargeBranch(2, 0);
  EXPECT_EQ(accounts.block.bytes, std::numeric_limits<int64_t>::max());
  EXPECT_TRUE(accounts.AnySaturated());
}

std::vector<std::string> Names(const OwnerTable& table) {
  std::vector<std::string> names;
  // Entries are numbered from 1, so the loop includes OwnerCount() itself.
  for (size_t i = 1; i <= table.OwnerCount(); ++i) {
    names.push_back(table.Entry(i).OwnerName);
  }
  return names;
}

TEST(OwnerTableTest, KeepsFirstAppearanceOrderWithByteExactNames) {
  OwnerTable table;
  EXPECT_EQ(table.FindOwner("JOE"), 0u);
  // Ten charges make six rows: the three spellings of JOE, one with a trailing blank, stay apart,
  // and the empty name gets a row too. A repeat adds to the row made at first sight, so SUPERVISOR
  // keeps position 1.
  const char* charged[] = {"SUPERVISOR",
                           "Owner no longer exists",
                           "joe",
                           "JOE",
                           "",
                           "SUPERVISOR",
                           "Owner no longer exists",
                           "JOE ",
                           "",
                           "Owner no longer exists"};
  for (const char* name : charged) table.ChargeOwner(name, 100, 4096, 0);

  EXPECT_EQ(Names(table),
            (std::vector<std::string>{"SUPERVISOR", "Owner no longer exists",
                                      "joe", "JOE", "", "JOE "}));
  EXPECT_EQ(table.FindOwner("SUPERVISOR"), 1u);
  EXPECT_EQ(table.FindOwner("Owner no longer exists"), 2u);
  EXPECT_EQ(table.FindOwner("JOE"), 4u);
  EXPECT_EQ(table.FindOwner(""), 5u);
  EXPECT_EQ(table.FindOwner("Joe"), 0u);
  // The explicit length keeps the NUL byte in the name; a comparison that stopped at NUL would
  // take it for JOE and answer 4.
  EXPECT_EQ(table.FindOwner(std::string("JOE\0", 4)), 0u);

  const OwnerEntry& gone = table.Entry(2);
  EXPECT_EQ(gone.figures.files, 3);
  EXPECT_EQ(gone.figures.bytes, 300);
  EXPECT_EQ(gone.figures.disk_space, 3 * 4096);
  EXPECT_EQ(table.Entry(5).figures.files, 2);
  EXPECT_EQ(table.Entry(3).figures.files, 1);
}

TEST(OwnerTableTest, GrowsPastTwoHundredFiftyFiveOwners) {
  OwnerTable table;
  // USER256 lands in row 257, which an 8-bit row number would wrap to 1, the row of USER0.
  // Charging USER999 again must find row 1000 and raise its count to 2 instead of adding row 1001.
  for (int i = 0; i < 1000; ++i) {
    table.ChargeOwner("USER" + std::to_string(i), 1, 1, 0);
  }
  table.ChargeOwner("USER999", 1, 1, 0);
  ASSERT_EQ(table.OwnerCount(), 1000u);
  EXPECT_EQ(table.FindOwner("USER0"), 1u);
  EXPECT_EQ(table.FindOwner("USER256"), 257u);
  EXPECT_EQ(table.Entry(1000).OwnerName, "USER999");
  EXPECT_EQ(table.Entry(1000).figures.files, 2);
}

}  // namespace
}  // namespace plenzor::report
