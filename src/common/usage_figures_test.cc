// Counters hold at their largest value instead of wrapping, and say so;
// the four figures are charged, added and compared alike.
#include "common/usage_figures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace plenzor {
namespace {

constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();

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

// Whichever of the four counters saturates, the charge and the sum say so,
// and every other counter still gets its amount.
TEST(UsageFiguresTest, ChargeAndAddSayWhenAnyCounterSaturated) {
  const struct {
    const char* what;
    UsageFigures start;
    bool exact;
  } cases[] = {
      {"none", {1, 2, 3, 4}, true},
      {"files", {kLargest, 0, 0, 0}, false},
      {"bytes", {0, kLargest - 9, 0, 0}, false},
      {"disk space", {0, 0, kLargest - 99, 0}, false},
      {"allocated", {0, 0, 0, kLargest - 999}, false},
  };
  const UsageFigures file{1, 10, 100, 1000};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UsageFigures charged = c.start;
    EXPECT_EQ(charged.Charge(10, 100, 1000), c.exact);
    UsageFigures added = c.start;
    EXPECT_EQ(added.Add(file), c.exact);
    EXPECT_EQ(charged, added);
    const UsageFigures want{
        c.start.files == kLargest ? kLargest : c.start.files + 1,
        c.start.bytes == kLargest - 9 ? kLargest : c.start.bytes + 10,
        c.start.disk_space == kLargest - 99 ? kLargest
                                            : c.start.disk_space + 100,
        c.start.allocated == kLargest - 999 ? kLargest
                                            : c.start.allocated + 1000};
    EXPECT_EQ(charged, want);
  }
}

// An amount of 2^63 or more saturates its counter even where the sum, taken
// modulo 2^64, would look small.
TEST(UsageFiguresTest, ChargeOfAnAmountPastTheLargestSaturates) {
  const struct {
    const char* what;
    uint64_t size;
    int64_t disk_space;
    uint64_t allocated;
    UsageFigures want;
  } cases[] = {
      {"bytes", UINT64_MAX, 3, 4, {2, kLargest, 6, 8}},
      {"bytes at 2^63", uint64_t{1} << 63, 3, 4, {2, kLargest, 6, 8}},
      {"allocated", 2, 3, UINT64_MAX, {2, 4, 6, kLargest}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UsageFigures charged{1, 2, 3, 4};
    EXPECT_FALSE(charged.Charge(c.size, c.disk_space, c.allocated));
    EXPECT_EQ(charged, c.want);
  }
}

TEST(UsageFiguresTest, LessIsEachFigureNowLessBefore) {
  const UsageFigures now{3, 100, 8192, 4096};
  EXPECT_EQ(now.Less({5, 40, 8192, kLargest}),
            (UsageFigures{-2, 60, 0, 4096 - kLargest}));
  EXPECT_EQ(UsageFigures{}.Less(now), (UsageFigures{-3, -100, -8192, -4096}));
}

}  // namespace
}  // namespace plenzor
