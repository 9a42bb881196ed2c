#include "platform/linux/shared_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plenzor::platform {
namespace {

// Where each name of a path ends (before a separator or at its end).
std::vector<size_t> NameEnds(std::string_view path) {
  std::vector<size_t> ends;
  for (size_t i = 0; i < path.size(); ++i) {
    if (!IsPathSeparator(path[i]) &&
        (i + 1 == path.size() || IsPathSeparator(path[i + 1]))) {
      ends.push_back(i + 1);
    }
  }
  return ends;
}

size_t Shared(std::string_view text, std::string_view last, size_t count) {
  const std::vector<size_t> ends = NameEnds(last);
  return SharedNames(text, last, count,
                     [&](size_t i) { return i == 0 ? 0 : ends[i - 1]; });
}

TEST(SharedNamesTest, CommonPrefixEndsAtTheFirstByteThatDiffers) {
  // Every place of a difference, on both sides of each word the texts are
  // compared by, and past the first block of 256 bytes.
  std::string a;
  for (size_t i = 0; i < 300; ++i) a += static_cast<char>('!' + i % 90);
  for (const size_t size : {size_t{1}, size_t{7}, size_t{8}, size_t{9},
                            size_t{17}, size_t{40}, size_t{300}}) {
    const std::string_view left = std::string_view(a).substr(0, size);
    EXPECT_EQ(CommonPrefix(left, left), size);
    EXPECT_EQ(CommonPrefix(left, a), size);  // one the beginning of the other
    for (size_t at = 0; at < size; ++at) {
      for (const char flip : {'\x01', '\x80'}) {  // the lowest, the highest bit
        std::string right(left);
        right[at] = static_cast<char>(right[at] ^ flip);
        EXPECT_EQ(CommonPrefix(left, right), at) << size << " at " << at;
      }
    }
  }
  EXPECT_EQ(CommonPrefix("", "abc"), 0u);
}

TEST(SharedNamesTest, OnlyWholeNamesAreShared) {
  const std::string deep_a = std::string(300, 'a');
  const std::string deep_b = std::string(299, 'a') + "b";
  const struct {
    std::string text;
    std::string last;
    size_t shared;
  } cases[] = {
      {"\\A\\B", "\\A\\B", 2},           // the same path again
      {"\\A\\B\\C", "\\A\\B", 2},        // one level down
      {"\\A", "\\A\\B", 1},              // back up
      {"\\A\\C", "\\A\\B", 1},           // a sibling
      {"\\A\\BC", "\\A\\B", 1},          // begins as the last name did
      {"\\A\\B\\*.*", "\\A\\B\\CD", 2},  // ends inside the last name
      {"\\A\\", "\\A\\B", 1},            // a separator after the name
      {"\\A/B", "\\A\\B", 1},            // a separator that differs
      {"\\X", "\\A\\B", 0},
      {"", "\\A\\B", 0},
      {"A/B/C", "A/B", 2},  // names from the start, no separator first
      {"AB/C", "A/B", 0},
      // Past the block the texts are compared by.
      {"\\" + deep_a + "\\B", "\\" + deep_a + "\\B", 2},
      {"\\" + deep_b + "\\B", "\\" + deep_a + "\\B", 0},
      {"\\X\\" + deep_a, "\\X\\" + deep_a + "a", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shared(c.text, c.last, NameEnds(c.last).size()), c.shared)
        << c.text << " after " << c.last;
  }
}

TEST(SharedNamesTest, NamesPastCountOrNotInTheTextAreNeverShared) {
  // Only the first name counts.
  EXPECT_EQ(Shared("\\A\\B\\C", "\\A\\B\\C", 1), 1u);
  // The second name is not in last's text (its end is SIZE_MAX), nor
  // then any after it.
  const std::vector<size_t> ends = {2, SIZE_MAX, SIZE_MAX};
  EXPECT_EQ(SharedNames("\\A\\B\\C", "\\A", 3,
                        [&](size_t i) { return i == 0 ? 0 : ends[i - 1]; }),
            1u);
}

TEST(IsPlainNameTest, ANameThatIsOneComponentAsItIs) {
  const struct {
    const char* name;
    bool plain;
  } cases[] = {
      {"A", true},    {"a.b", true}, {"...", true}, {"%2E%2E", true},
      {"", false},    {".", false},  {"..", false}, {"A\\B", false},
      {"A/B", false}, {"\\", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPlainName(c.name), c.plain) << c.name;
  }
}

}  // namespace
}  // namespace plenzor::platform
