#include "platform/name_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace plenzor::platform {
namespace {

TEST(NameEscapeTest, EscapesOnlyTheBytesNoDosNameCanHold) {
  for (int c = 0; c < 256; ++c) {
    const bool expected = c < 0x20 || c == 0x7F || c == '"' || c == '*' ||
                          c == '/' || c == ':' || c == '<' || c == '>' ||
                          c == '?' || c == '\\' || c == '|' || c == '%';
    EXPECT_EQ(NeedsEscape(static_cast<unsigned char>(c)), expected) << c;
  }
}

TEST(NameEscapeTest, EscapeTable) {
  const struct {
    std::string host;
    std::string dos;
  } cases[] = {
      {"README.TXT", "README.TXT"},
      {"", ""},
      {std::string("a\nb"), "a%0Ab"},
      {std::string("\0", 1), "%00"},
      {"100%", "100%25"},
      {"a*b?c", "a%2Ab%3Fc"},
      {"x:y\\z|w", "x%3Ay%5Cz%7Cw"},
      {"<\">", "%3C%22%3E"},
      {"\x7F", "%7F"},
      {"\x1F", "%1F"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},  // high bytes pass unchanged
      {".hidden", ".hidden"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeName(c.host), c.dos) << c.dos;
    EXPECT_EQ(EscapedSize(c.host), c.dos.size()) << c.dos;
    EXPECT_EQ(UnescapeName(c.dos), c.host) << c.dos;
  }
}

TEST(NameEscapeTest, AppendKeepsWhatIsThere) {
  std::string out = "SYS:";
  AppendEscapedName(out, "a/b");
  EXPECT_EQ(out, "SYS:a%2Fb");
}

TEST(NameEscapeTest, UnescapeTakesEitherCaseAndLeavesStrayPercent) {
  const struct {
    std::string dos;
    std::string host;
  } cases[] = {
      {"a%0ab", "a\nb"}, {"%7f", "\x7F"},      {"%41", "A"},   {"%", "%"},
      {"%4", "%4"},      {"%G1", "%G1"},       {"%%41", "%A"}, {"50%", "50%"},
      {"%2", "%2"},      {"x%zz%3A", "x%zz:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnescapeName(c.dos), c.host) << c.dos;
  }
}

TEST(NameEscapeTest, RoundTripIsExactForEveryByteAndMixedStrings) {
  for (int c = 0; c < 256; ++c) {
    const std::string one(1, static_cast<char>(c));
    const std::string escaped = EscapeName(one);
    EXPECT_EQ(UnescapeName(escaped), one) << c;
    for (char e : escaped) {
      EXPECT_FALSE(NeedsEscape(static_cast<unsigned char>(e)) && e != '%') << c;
    }
  }
  // Strings that look like escapes already must survive as well.
  uint32_t seed = 12345;
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    const int length = round % 13;
    for (int i = 0; i < length; ++i) {
      seed = seed * 1103515245u + 12345u;
      const char pool[] = {'%',  '4',  '1', 'a', 'F',
                           '\n', '\0', '/', 'z', '\xFF'};
      s.push_back(pool[(seed >> 16) % sizeof pool]);
    }
    EXPECT_EQ(UnescapeName(EscapeName(s)), s);
  }
}

}  // namespace
}  // namespace plenzor::platform
