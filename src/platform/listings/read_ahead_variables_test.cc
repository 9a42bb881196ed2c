/*
 * Holds ParseCount to a table of spellings under a limit of 256, then to both sides of the byte
 * limit; the environment is not read.
 */
#include "platform/listings/read_ahead_variables.h"

#include <gtest/gtest.h>

namespace plenzor::platform {
namespace {

TEST(ParseCountTest, OnlyPlainDigitsWithinTheRange) {
  const struct {
    const char* value;
    std::optional<uint64_t> number;
  } cases[] = {
      {"1", 1},
      {"8", 8},
      {"08", 8},
      {"256", 256},
      {"257", std::nullopt},
      {"0", std::nullopt},
      {"000", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"4x", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"4MiB", std::nullopt},
      {"1 ", std::nullopt},
      {" 1", std::nullopt},
      {"99999", std::nullopt},
      // Past what 64 bits hold: refused, not wrapped into the range.
      {"18446744073709551617", std::nullopt},
  };
  // The last value is 2^64 + 1, which would wrap to 1, a valid count, if the range were checked
  // only after the loop.
  for (const auto& c : cases) {
    EXPECT_EQ(ParseCount(c.value, 256), c.number) << '"' << c.value << '"';
  }
  // The limit itself is accepted and one more is refused.
  EXPECT_EQ(ParseCount("1073741824", kMostReadAheadBytes), uint64_t{1} << 30);
  EXPECT_EQ(ParseCount("1073741825", kMostReadAheadBytes), std::nullopt);
}

}  // namespace
}  // namespace plenzor::platform
