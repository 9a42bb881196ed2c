#include "common/run_time_error.h"

#include <gtest/gtest.h>

namespace plenzor {
namespace {

// Each DOS extended error code's run-time error number, at the edges of each
// run of equal numbers and past the last code that has one of its own.
TEST(ErrorNumberForTest, EachDosCodeGivesItsNumber) {
  const struct {
    uint16_t dos_code;
    uint16_t number;
  } cases[] = {
      {0, 51},  {1, 75},  {2, 53},  {3, 76},   {4, 67},  {5, 75},  {6, 51},
      {7, 241}, {8, 7},   {9, 241}, {10, 241}, {11, 51}, {13, 51}, {14, 68},
      {15, 68}, {16, 75}, {17, 74}, {18, 53},  {19, 70}, {20, 68}, {21, 71},
      {22, 51}, {23, 72}, {24, 51}, {25, 72},  {27, 72}, {28, 27}, {29, 72},
      {30, 72}, {31, 57}, {32, 70}, {33, 70},  {34, 75}, {39, 75}, {80, 75},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NumberOf(ErrorNumberFor(static_cast<DosError>(c.dos_code))),
              c.number)
        << "DOS code " << c.dos_code;
  }
}

TEST(RaiseDosErrorTest, CarriesTheNumberAndThePlace) {
  try {
    RaiseDosError(DosError::kPathNotFound, FailurePlace::kReportCreate);
    FAIL() << "nothing raised";
  } catch (const RunTimeError& error) {
    EXPECT_EQ(error.number, ErrorNumber::kPathNotFound);
    EXPECT_EQ(error.address(), 420u);
  }
}

}  // namespace
}  // namespace plenzor
