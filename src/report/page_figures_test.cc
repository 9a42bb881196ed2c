/*
 * Pins the page's number texts at the points where rounding, unit choice or sign handling could
 * slip. The tables pair an input with its exact text, and the int64_t limits stand in for the
 * overflow cases.
 */
#include "report/page_figures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace plenzor::report {
namespace {

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = kKiB * 1024;
constexpr int64_t kGiB = kMiB * 1024;
constexpr int64_t kTiB = kGiB * 1024;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(PageFiguresTest, SizesInBinaryUnitsWithOneDecimal) {
  // The unit changes between neighbouring sizes: 1 MiB - 52 gives 10239 tenths of a KiB and stays
  // there, while one byte more would round to 10240 and move to MiB. kMax lies one byte short of
  // 2^63, which is 8,388,608 TiB, and rounds to it.
  const struct {
    int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1,023 B"},
      {kKiB, "1.0 KiB"},
      {1075, "1.0 KiB"},  // 1.0498: down
      {1076, "1.1 KiB"},  // 1.0508: up
      {1536, "1.5 KiB"},
      {kKiB * 10 + 51, "10.0 KiB"},
      {kKiB * 10 + 52, "10.1 KiB"},  // 10.0508
      {kMiB - 1, "1.0 MiB"},         // rounds to 1024.0 KiB: the next unit
      {kMiB - 52, "1,023.9 KiB"},
      {kMiB, "1.0 MiB"},
      {5 * kGiB + kGiB / 4, "5.3 GiB"},  // 5.25, half up
      {kTiB - 1, "1.0 TiB"},
      {3 * kTiB, "3.0 TiB"},
      {1024 * kTiB, "1,024.0 TiB"},  // no larger unit: TiB grows
      {kMax, "8,388,608.0 TiB"},
      {-1536, "-1.5 KiB"},
      {-1, "-1 B"},
      {kMin, "-8,388,608.0 TiB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SizeText(c.bytes), c.text) << c.bytes;
  }
}

TEST(PageFiguresTest, ExactBytesForTheHover) {
  EXPECT_EQ(ExactBytes(0), "0 bytes");
  EXPECT_EQ(ExactBytes(1), "1 byte");
  EXPECT_EQ(ExactBytes(4096), "4,096 bytes");
  EXPECT_EQ(ExactBytes(-1234567), "-1,234,567 bytes");
  EXPECT_EQ(ExactBytes(kMax), "9,223,372,036,854,775,807 bytes");
  // The magnitude of kMin is 2^63, which no int64_t holds, so negating it as a signed number would
  // overflow.
  EXPECT_EQ(ExactBytes(kMin), "-9,223,372,036,854,775,808 bytes");
  EXPECT_EQ(SizeElement("td", "num", 1536),
            "<td class=\"num\" title=\"1,536 bytes\">1.5 KiB</td>");
}

TEST(PageFiguresTest, PercentOfTheVolumeWithOneDecimal) {
  // A whole of 0 must not be divided by. For 1 of 2000 the sum (1000 + 1000) / 2000 just reaches
  // one tenth; with 2001 it falls to 0 and the small-share text appears. The kMax rows overflow
  // unless the product is wider than 64 bits.
  const struct {
    int64_t part;
    int64_t whole;
    const char* text;
  } cases[] = {
      {0, 0, "0.0%"},         {5, 0, "0.0%"},
      {0, 7, "0.0%"},         {7, 7, "100.0%"},
      {1, 3, "33.3%"},        {2, 3, "66.7%"},
      {1, 2000, "0.1%"},   // 0.05, half up
      {1, 2001, "<0.1%"},  // not nothing, though it rounds to it
      {kMax, kMax, "100.0%"}, {kMax / 2, kMax, "50.0%"},
      {-1, 4, "-25.0%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PercentText(c.part, c.whole), c.text)
        << c.part << " of " << c.whole;
  }
}

}  // namespace
}  // namespace plenzor::report
