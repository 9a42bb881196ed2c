/*
 * Checks the exact text of masked numbers, print items and trimmed lines, mostly through tables of
 * a value and the text expected for it. Each table runs in one loop with EXPECT_EQ, so a wrong row
 * is reported and the rows after it still run. Masked fractions go through a helper defined here,
 * which rounds a double and then hands it to the same masking code that integers use.
 */
#include "report/number_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace plenzor::report {
namespace {

struct MaskCase {
  const char* mask;
  int64_t value;
  const char* text;
};

// The rows sit on both sides of each mask's limit: 999999 just fills "###,###" and 1000000
// overflows it. A minus sign takes a place too, so "##,###" holds 32767 but not -32768.
TEST(MaskedNumberTest, FormsEveryRowOfTheMaskRules) {
  const MaskCase cases[] = {
      {"###,###", 0, "      0"},
      {"###,###", 5, "      5"},
      {"###,###", 1234, "  1,234"},
      {"###,###", 999999, "999,999"},
      {"###,###", 1000000, "%1,000,000"},
      {"###,###", 12345678, "%12,345,678"},
      {"###,###", -5, "     -5"},
      {"###,###", -12345, "-12,345"},
      {"###,###", -123456, "%-123,456"},
      {"##,###", 0, "     0"},
      {"##,###", 7, "     7"},
      {"##,###", 32767, "32,767"},
      {"##,###", 99999, "99,999"},
      {"##,###", 100000, "%100,000"},
      {"##,###", -1, "    -1"},
      {"##,###", -32768, "%-32,768"},
      {"##,###", -25536, "%-25,536"},
      {"#,###,###,###", 0, "            0"},
      {"#,###,###,###", 1234567, "    1,234,567"},
      {"#,###,###,###", 2147483647, "2,147,483,647"},
      {"#,###,###,###", 3000000000, "3,000,000,000"},
      {"#,###,###,###", 4294967295, "4,294,967,295"},
      {"#,###,###,###", 9999999999, "9,999,999,999"},
      {"#,###,###,###", 10000000000, "%10,000,000,000"},
      {"#,###,###,###", -2147483648, "%-2,147,483,648"},
      // 64-bit extremes print exactly.
      {"#,###,###,###", std::numeric_limits<int64_t>::max(),
       "%9,223,372,036,854,775,807"},
      {"#,###,###,###", std::numeric_limits<int64_t>::min(),
       "%-9,223,372,036,854,775,808"},
      // Without a "," there is no grouping; its place in a mask is irrelevant.
      {"#######", 1234567, "1234567"},
      {"####", 12345, "%12345"},
      {"#####,", 1234, " 1,234"},
  };
  for (const MaskCase& c : cases) {
    EXPECT_EQ(MaskedNumber(c.mask, c.value), c.text)
        << c.mask << " with " << c.value;
  }
}

// The program's own values are whole numbers; a value with a fraction is
// rounded to the nearest whole, halves away from zero, and one beyond the
// 64-bit range keeps its own digits.
using report::MaskedNumber;
// The using declaration above is needed because this overload would otherwise hide the integer one
// from unqualified calls in this namespace.
std::string MaskedNumber(std::string_view mask, double value) {
  const double whole = std::round(value);
  // The bound is strict because 2 to the 63rd is itself one more than the largest int64_t, and
  // casting it would be undefined. Rounding -0.4 gives negative zero, which passes here and
  // becomes a plain 0 without a sign.
  if (std::isfinite(whole) && std::fabs(whole) < 0x1p63) {
    return MaskedNumber(mask, static_cast<int64_t>(whole));
  }
  // The largest finite double has 309 digits before the point, so 400 places hold any of them in
  // fixed form.
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, std::fabs(whole),
                    std::chars_format::fixed, 0);
  return MaskedDigits(mask, std::signbit(whole) && !std::isnan(whole),
                      std::string(buffer, result.ptr));
}

TEST(MaskedNumberTest, RoundsFractionsHalfAwayFromZero) {
  struct DoubleCase {
    double value;
    const char* text;
  };
  const DoubleCase cases[] = {
      {1234.5, "        1,235"},
      {-2.5, "           -3"},
      {2.4, "            2"},
      {-0.4, "            0"},
      {57344.0, "       57,344"},
      {1e16, "%10,000,000,000,000,000"},
      // Beyond the 64-bit range the double's own digits are grouped.
      {1e19, "%10,000,000,000,000,000,000"},
  };
  for (const DoubleCase& c : cases) {
    EXPECT_EQ(MaskedNumber("#,###,###,###", c.value), c.text) << c.value;
  }
}

// The braces around int64_t matter: a plain int converts equally well to int64_t and to double, so
// the call would be ambiguous between the two overloads.
TEST(MaskedNumberTest, FullFieldTouchesTheFieldBeforeIt) {
  EXPECT_EQ(MaskedNumber("##,###", int64_t{99999}) +
                MaskedNumber("#,###,###,###", int64_t{4294967295}),
            "99,9994,294,967,295");
}

// The lowest int64_t is the longest case, at 20 characters with its sign and 21 with the blank.
TEST(NumberTextTest, SignPlaceDigitsAndTrailingBlankOfThePrintItem) {
  struct Case {
    int64_t value;
    const char* number_text;
    const char* print_item;
  };
  const Case cases[] = {
      {0, " 0", " 0 "},
      {5, " 5", " 5 "},
      {53, " 53", " 53 "},
      {-1, "-1", "-1 "},
      {-12, "-12", "-12 "},
      {-32768, "-32768", "-32768 "},
      {137, " 137", " 137 "},
      {2147483647, " 2147483647", " 2147483647 "},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808",
       "-9223372036854775808 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumberText(c.value), c.number_text) << c.value;
    EXPECT_EQ(NumericItem(c.value), c.print_item) << c.value;
  }
  EXPECT_EQ("Failure. CCode% =" + NumericItem(137), "Failure. CCode% = 137 ");
}

// Only the space character counts as a blank, so a text that starts with a tab comes back whole,
// including the space after the tab.
TEST(TrimLeadingBlanksTest, RemovesOnlyLeadingBlanks) {
  struct Case {
    const char* text;
    const char* trimmed;
  };
  const Case cases[] = {
      {"        1,234", "1,234"},
      {"%10,000,000,000", "%10,000,000,000"},
      {"\t 5", "\t 5"},
      {"  a b  ", "a b  "},
      {"   ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimLeadingBlanks(c.text), c.trimmed) << '[' << c.text << ']';
  }
}

}  // namespace
}  // namespace plenzor::report
