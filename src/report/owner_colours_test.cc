#include "report/owner_colours.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

namespace plenzor::report {
namespace {

// A "#rrggbb" colour in CIE L*a*b* (sRGB, D65), where the distance of two
// colours is about how different a person sees them.
std::array<double, 3> Lab(std::string_view hex) {
  double linear[3];
  for (int i = 0; i < 3; ++i) {
    const double c =
        std::stoi(std::string(hex.substr(1 + 2 * i, 2)), nullptr, 16) / 255.0;
    linear[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  }
  const double x =
      (0.4124 * linear[0] + 0.3576 * linear[1] + 0.1805 * linear[2]) / 0.95047;
  const double y = 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2];
  const double z =
      (0.0193 * linear[0] + 0.1192 * linear[1] + 0.9505 * linear[2]) / 1.08883;
  auto f = [](double t) {
    return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116;
  };
  return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

double Distance(std::string_view a, std::string_view b) {
  const auto p = Lab(a);
  const auto q = Lab(b);
  return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
}

// Hues a few degrees apart are what made many owners look alike: every
// pair of the coloured owners, and each against the others' grey, must
// stay far apart (a delta E of 2 is about the least a person notices).
TEST(OwnerColoursTest, TwelveColoursFarApartThenOneGrey) {
  for (size_t a = 0; a < kColouredOwners; ++a) {
    EXPECT_GE(Distance(OwnerColour(a), kOthersColour), 25) << OwnerColour(a);
    for (size_t b = a + 1; b < kColouredOwners; ++b) {
      EXPECT_GE(Distance(OwnerColour(a), OwnerColour(b)), 25)
          << OwnerColour(a) << " and " << OwnerColour(b);
    }
  }
  for (const size_t rank :
       {kColouredOwners, kColouredOwners + 1, size_t{500}}) {
    EXPECT_EQ(OwnerColour(rank), kOthersColour) << rank;
  }
}

}  // namespace
}  // namespace plenzor::report
