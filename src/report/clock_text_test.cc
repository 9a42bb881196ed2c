/*
 * Checks time and date texts against fixed values, above all where rounding carries upward.
 */
#include "report/clock_text.h"

#include <gtest/gtest.h>

namespace plenzor::report {
namespace {

TEST(TimeTextTest, RoundsToTheNearestSecondWithCarry) {
  struct Case {
    platform::TimeOfDay time;
    const char* text;
  };
  // Hundredths 49 and 50 are the two sides of the limit; 23:59:59.70 carries through all three
  // fields and wraps to midnight.
  const Case cases[] = {
      {{9, 5, 59, 50}, "09:06:00"},   {{9, 5, 59, 49}, "09:05:59"},
      {{23, 59, 59, 70}, "00:00:00"}, {{23, 59, 59, 49}, "23:59:59"},
      {{14, 3, 27, 0}, "14:03:27"},   {{0, 0, 0, 99}, "00:00:01"},
      {{10, 59, 59, 50}, "11:00:00"}, {{7, 8, 9, 55}, "07:08:10"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeText(c.time), c.text) << c.text;
  }
}

TEST(DateTextTest, MonthDayAndFullYear) {
  EXPECT_EQ(DateText(platform::CalendarDate{1997, 3, 14}), "03-14-1997");
  EXPECT_EQ(DateText(platform::CalendarDate{2026, 12, 1}), "12-01-2026");
  // A year below 1000 is padded to four digits.
  EXPECT_EQ(DateText(platform::CalendarDate{987, 1, 2}), "01-02-0987");
}

}  // namespace
}  // namespace plenzor::report
