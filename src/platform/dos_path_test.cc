/*
 * Checks the path rules as pure text functions, with no file system behind them. Three of the four
 * tests walk a table: each row's input goes through the function and the outcome is compared with
 * the row. EXPECT checks do not stop the loop, so later rows still run after a failing one.
 */
#include "platform/dos_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plenzor::platform {
namespace {

using Components = std::vector<std::string>;

// The drive letter is folded to upper case while components keep their case: "f:/A/b" gives 'F'
// with A and b. Drive and root are separate facts, so "F:rel" has a drive yet is not absolute.
TEST(ParseDosPathTest, Table) {
  const struct {
    std::string path;
    char drive;
    bool absolute;
    Components components;
    bool wildcard;
  } cases[] = {
      {"F:\\A\\B", 'F', true, {"A", "B"}, false},
      {"f:/A/b", 'F', true, {"A", "b"}, false},
      {"A\\..\\B", 0, false, {"A", "..", "B"}, false},
      {"\\", 0, true, {}, false},
      {"F:", 'F', false, {}, false},
      {"F:rel", 'F', false, {"rel"}, false},
      {"F:\\PUBLIC\\", 'F', true, {"PUBLIC"}, false},
      {".\\a\\.\\b\\\\c", 0, false, {"a", "b", "c"}, false},
      {"F:\\*", 'F', true, {"*"}, true},
      {"F:\\D?R\\x", 'F', true, {"D?R", "x"}, true},
      {"a%2Ab", 0, false, {"a%2Ab"}, false},
      {"", 0, false, {}, false},
  };
  for (const auto& c : cases) {
    const DosPath parsed = ParseDosPath(c.path);
    EXPECT_EQ(parsed.drive, c.drive) << c.path;
    EXPECT_EQ(parsed.absolute, c.absolute) << c.path;
    EXPECT_EQ(parsed.components, c.components) << c.path;
    EXPECT_EQ(parsed.has_wildcard, c.wildcard) << c.path;
  }
}

// The drive must be non-zero, or the path would pass for one that names no drive.
TEST(ParseDosPathTest, NonLetterBeforeColonIsADriveNoLetterMatches) {
  const DosPath parsed = ParseDosPath("1:\\X");
  EXPECT_NE(parsed.drive, 0);
  EXPECT_FALSE(parsed.drive >= 'A' && parsed.drive <= 'Z');
}

// For A with "..", "..", "B", the first ".." empties the list, the second finds nothing to remove,
// and B lands at the root.
TEST(ApplyComponentsTest, DotDotNeverGoesAboveTheRoot) {
  const struct {
    Components start;
    Components apply;
    Components result;
  } cases[] = {
      {{}, {"..", ".."}, {}},
      {{"A"}, {"..", "..", "B"}, {"B"}},
      {{"A", "B"}, {"..", "C"}, {"A", "C"}},
      {{}, {"A", "..", "B", "C"}, {"B", "C"}},
      {{"X"}, {".", "Y"}, {"X", "Y"}},
  };
  for (const auto& c : cases) {
    Components dir = c.start;
    ApplyComponents(dir, c.apply);
    EXPECT_EQ(dir, c.result);
  }
}

// A pattern has to cover the whole name, so "*.TXT" refuses read.txt2, but a closing ".*" also
// accepts a name without a dot, as "x.*" does x.
TEST(MatchesPatternTest, Table) {
  const struct {
    std::string pattern;
    std::string name;
    bool matches;
  } cases[] = {
      {"*", "ANYTHING", true},
      {"*", ".profile", true},
      {"*.*", "NODOT", true},
      {"*.*", "a.b.c", true},
      {"*.TXT", "read.txt", true},
      {"*.TXT", "read.txt2", false},
      {"?", "a", true},
      {"?", "ab", false},
      {"?", "", false},
      {"A?C", "abc", true},
      {"A?C", "ac", false},
      {"*B*", "aaBaa", true},
      {"*B*", "aaaa", false},
      {"REPORT*.*", "reports", true},
      {"REPORT*.*", "other", false},
      {"x.*", "x", true},
      {"readme", "README", true},
      {"readme", "README.TXT", false},
      {"a%2Ab", "A%2AB", true},
      {"**a", "bba", true},
      {"*a*b*c", "xaybzc", true},
      {"*a*b*c", "xaybz", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.matches)
        << c.pattern << " vs " << c.name;
  }
}
}  // namespace
}  // namespace plenzor::platform
