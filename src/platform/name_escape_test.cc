#include "platform/name_escape.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "testing/escaped_bytes.h"

namespace plenzor::platform {
namespace {

TEST(NameEscapeTest, EscapesOnlyTheBytesNoDosNameCanHold) {
  for (int c = 0; c < 0x80; ++c) {
    const bool expected = c < 0x20 || c == 0x7F || c == '"' || c == '*' ||
                          c == '/' || c == ':' || c == '<' || c == '>' ||
                          c == '?' || c == '\\' || c == '|' || c == '%';
    const std::string one(1, static_cast<char>(c));
    EXPECT_EQ(EscapeName(one) != one, expected) << c;
    EXPECT_EQ(testing::EscapedWhereverItStands(static_cast<unsigned char>(c)),
              expected)
        << c;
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
      {"caf\xC3\xA9", "caf\xC3\xA9"},  // valid UTF-8 passes unchanged
      {".hidden", ".hidden"},
      // C1 controls: raw, and as the UTF-8 of U+0080 to U+009F.
      {"\x9B"
       "31m",
       "%9B31m"},
      {"\x80\x9F", "%80%9F"},
      {"a\xC2\x9B"
       "7m",
       "a%C2%9B7m"},
      {"\xC2\x80\xC2\x9D\xC2\x9F", "%C2%80%C2%9D%C2%9F"},
      // Bytes 80h-9Fh inside a valid character stay; so does U+00A0.
      {"\xC2\xA0\xC3\x9B\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC2\xA0\xC3\x9B\xE2\x82\xAC\xF0\x9F\x98\x80"},
      // Not valid UTF-8: the bytes 80h-9Fh are escaped, the others stay.
      {"\xE9t\xE9", "\xE9t\xE9"},             // Latin-1
      {"\xC3", "\xC3"},                       // cut short at the end
      {"\xE2\x82", "\xE2%82"},                // cut short at the end
      {"\xC2%", "\xC2%25"},                   // a lead without its byte
      {"\xC0\x9B", "\xC0%9B"},                // overlong, two bytes
      {"\xE0\x82\x9B", "\xE0%82%9B"},         // overlong U+009B
      {"\xF0\x80\x82\x9B", "\xF0%80%82%9B"},  // overlong U+009B
      {"\xED\xA0\x80", "\xED\xA0%80"},        // a surrogate
      {"\xF4\x90\x80\x80", "\xF4%90%80%80"},  // above U+10FFFF
      {"\xBF\x9B", "\xBF%9B"},                // no lead at all
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeName(c.host), c.dos) << c.dos;
    EXPECT_EQ(EscapedSize(c.host), c.dos.size()) << c.dos;
    EXPECT_EQ(UnescapeName(c.dos), c.host) << c.dos;
  }
}

// Every two-byte text against a rule of its own: the UTF-8 of one code
// point is escaped whole when it is a C1 control and kept otherwise; any
// other pair is two single bytes, and a single byte from 80h up is never
// valid UTF-8, so it is escaped when it is 80h-9Fh.
TEST(NameEscapeTest, EveryPairOfBytes) {
  std::map<std::string, uint32_t> two_byte_characters;
  for (uint32_t point = 0x80; point < 0x800; ++point) {
    const char bytes[] = {static_cast<char>(0xC0 | (point >> 6)),
                          static_cast<char>(0x80 | (point & 0x3F))};
    two_byte_characters.emplace(std::string(bytes, 2), point);
  }
  const auto hex = [](unsigned char c) {
    return std::string("%") + "0123456789ABCDEF"[c >> 4] +
           "0123456789ABCDEF"[c & 0x0F];
  };
  const auto single = [&](unsigned char c) {
    const bool escaped = (c < 0x80 && testing::EscapedWhereverItStands(c)) ||
                         (c >= 0x80 && c <= 0x9F);
    return escaped ? hex(c) : std::string(1, static_cast<char>(c));
  };
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const auto a = static_cast<unsigned char>(first);
      const auto b = static_cast<unsigned char>(second);
      const std::string pair = {static_cast<char>(a), static_cast<char>(b)};
      std::string expected = single(a) + single(b);
      if (const auto character = two_byte_characters.find(pair);
          character != two_byte_characters.end()) {
        expected = character->second <= 0x9F ? hex(a) + hex(b) : pair;
      }
      ASSERT_EQ(EscapeName(pair), expected) << first << " " << second;
      ASSERT_EQ(EscapedSize(pair), expected.size());
      ASSERT_EQ(UnescapeName(expected), pair);
    }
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
      EXPECT_FALSE(
          testing::EscapedWhereverItStands(static_cast<unsigned char>(e)) &&
          e != '%')
          << c;
    }
  }
  // Strings that look like escapes already must survive as well, and so
  // must pieces of UTF-8 around C1 bytes. Escaping the escaped form again
  // escapes only its "%": it holds nothing else that needs an escape.
  uint32_t seed = 12345;
  for (int round = 0; round < 4000; ++round) {
    std::string s;
    const int length = round % 13;
    for (int i = 0; i < length; ++i) {
      seed = seed * 1103515245u + 12345u;
      const char pool[] = {'%',    '4',    '1',    'a',    'F',    '\n',
                           '\0',   '/',    'z',    '\xFF', '\x9B', '\xC2',
                           '\xC3', '\xE2', '\x82', '\xAC', '\xF0', '\x9F'};
      s.push_back(pool[(seed >> 16) % sizeof pool]);
    }
    const std::string escaped = EscapeName(s);
    EXPECT_EQ(UnescapeName(escaped), s);
    std::string percent_only;
    for (const char c : escaped) {
      percent_only += c == '%' ? std::string("%25") : std::string(1, c);
    }
    EXPECT_EQ(EscapeName(escaped), percent_only);
  }
}

TEST(ShowInMessageTest, ControlBytesOnly) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"/srv/a b/100%:x", "/srv/a b/100%:x"},
      {"a\nb\x1B[2J\x7F", "a%0Ab%1B[2J%7F"},
      {"x\x9By\xC2\x9Dz", "x%9By%C2%9Dz"},
      {"caf\xC3\xA9 \xC3\x9B \xE9", "caf\xC3\xA9 \xC3\x9B \xE9"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShowInMessage(c.text), c.shown);
}

TEST(CutEscapedNameTest, Table) {
  const std::string euro = "\xE2\x82\xAC";
  const std::string face = "\xF0\x9F\x98\x80";
  const struct {
    std::string escaped;
    size_t width;
    std::string cut;
  } cases[] = {
      {"abcdef", 6, "abcdef"},
      {"abcdef", 4, "abcd"},
      {"ab%01cd", 3, "ab"},
      {"ab%01cd", 4, "ab"},
      {"ab%01cd", 5, "ab%01"},
      {"%25%25", 4, "%25"},
      // A character goes whole or not at all.
      {"ab" + euro, 3, "ab"},
      {"ab" + euro, 4, "ab"},
      {"ab" + euro, 5, "ab" + euro},
      {"a" + face + "b", 2, "a"},
      {"a" + face + "b", 4, "a"},
      {"a" + face + "b", 5, "a" + face},
      {"ab\xC3\xA9", 3, "ab"},
      // Bytes that start no valid character are single bytes.
      {"ab\xE2\xE9x", 3, "ab\xE2"},
      {"ab\xE9\xA9x", 3, "ab\xE9"},
      {"ab\xC3%82", 3, "ab\xC3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CutEscapedName(c.escaped, c.width), c.cut)
        << c.escaped << " " << c.width;
  }
}

}  // namespace
}  // namespace plenzor::platform
