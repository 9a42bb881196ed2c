#include "platform/key_split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos.h"

namespace plenzor::platform {
namespace {

constexpr int X = kExtendedKey;
constexpr int E = kEscKey;

// Every key the bytes hold, taken one call at a time as the keyboard does.
std::vector<int> Keys(const std::string& bytes) {
  std::string waiting = bytes;
  std::vector<int> keys;
  for (;;) {
    const int key = ReadOneKey(
        [&]() -> std::optional<unsigned char> {
          if (waiting.empty()) return std::nullopt;
          const unsigned char b = static_cast<unsigned char>(waiting.front());
          waiting.erase(0, 1);
          return b;
        },
        [&](unsigned char b) {
          waiting.insert(waiting.begin(), static_cast<char>(b));
        });
    if (key == 0) return keys;
    keys.push_back(key);
  }
}

TEST(ReadOneKeyTest, Table) {
  const struct {
    std::string bytes;
    std::vector<int> keys;
  } cases[] = {
      {"", {}},
      {"a", {'a'}},
      {"\x1B", {E}},       // lone Esc
      {"\x1B[A", {X}},     // up arrow
      {"\x1B[15~", {X}},   // F5
      {"\x1B[1;5C", {X}},  // Ctrl-right
      {"\x1BOP", {X}},     // F1
      {"a\x1B[Bb\x1B", {'a', X, 'b', E}},
      {"\x1B[1", {X}},  // cut off: still one key, never Esc
      {"\x1BO", {X}},
      {"\x1B\x1B", {E, E}},  // two Esc presses typed ahead
      {"\x1Bx", {E, 'x'}},   // Esc just before another key
      {"\x1B\x1B[A", {E, X}},
      {"ab\x1B"
       "cd",
       {'a', 'b', E, 'c', 'd'}},
      {"\r\x03", {'\r', 3}},
      {"\xE9", {0xE9}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Keys(c.bytes), c.keys) << c.bytes;
  }
}

TEST(ReadOneKeyTest, TakesOnlyTheBytesOfOneKey) {
  std::string waiting = "\x1B[Aab";
  size_t taken = 0;
  const int key = ReadOneKey(
      [&]() -> std::optional<unsigned char> {
        if (taken == waiting.size()) return std::nullopt;
        return static_cast<unsigned char>(waiting[taken++]);
      },
      [](unsigned char) { ADD_FAILURE() << "nothing to hand back"; });
  EXPECT_EQ(key, X);
  EXPECT_EQ(taken, 3u);  // "ab" still waiting
}

}  // namespace
}  // namespace plenzor::platform
