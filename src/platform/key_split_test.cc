#include "platform/key_split.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace plenzor::platform {
namespace {

constexpr int X = kExtendedKey;

TEST(SplitKeysTest, Table) {
  const struct {
    std::string first;  // what one read gave
    std::vector<std::string> later;  // what each further wait gives
    std::vector<int> keys;
  } cases[] = {
      {"a", {}, {'a'}},
      {"\x1B", {}, {kEscKey}},                          // lone Esc
      {"\x1B[A", {}, {X}},                               // up arrow
      {"\x1B[15~", {}, {X}},                             // F5
      {"\x1B[1;5C", {}, {X}},                            // Ctrl-right
      {"\x1BOP", {}, {X}},                               // F1
      {"\x1Bx", {}, {X}},                                // Alt-x
      {"a\x1B[Bb\x1B", {}, {'a', X, 'b', kEscKey}},
      {"\x1B", {"[A"}, {X}},                             // rest arrives within the wait
      {"\x1B[", {"2", "4~"}, {X}},
      {"\x1B[1", {}, {X}},                               // cut off for good: still one key
      {"\x1BO", {}, {X}},
      {"\x1B\x1B", {}, {X}},
      {"\r\x03", {}, {'\r', 3}},
      {"\xE9", {}, {0xE9}},
  };
  for (const auto& c : cases) {
    std::string bytes = c.first;
    size_t next = 0;
    std::deque<int> keys;
    SplitKeys(bytes, keys, [&](std::string& more) {
      if (next == c.later.size()) return false;
      more += c.later[next++];
      return true;
    });
    EXPECT_EQ(std::vector<int>(keys.begin(), keys.end()), c.keys) << c.first;
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(next, c.later.size()) << c.first;
  }
}

TEST(SplitKeysTest, WaitsOnlyWhenASequenceIsCutOff) {
  std::string bytes = "ab\x1B[Ac";
  std::deque<int> keys;
  int waits = 0;
  SplitKeys(bytes, keys, [&](std::string&) {
    ++waits;
    return false;
  });
  EXPECT_EQ(waits, 0);
  EXPECT_EQ(keys.size(), 4u);
}

}  // namespace
}  // namespace plenzor::platform
