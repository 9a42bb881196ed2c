/*
 * Checks ParseCommandLine field by field against a table of tails, then the blank and tab rule and
 * the code page mapping on their own.
 */
#include "run/command_line.h"

#include <gtest/gtest.h>

namespace plenzor {
namespace {

struct TailCase {
  const char* tail;
  bool accepted;
  const char* drive;
  const char* report;  // nullptr: no "/O:" given
  bool silent;
};

TEST(ParseCommandLineTest, CommandTails) {
  const TailCase cases[] = {
      {"", false, "", nullptr, false},
      {"    ", false, "", nullptr, false},
      {"f: /o:report.txt /s", true, "F:", "REPORT.TXT", true},
      {"f", true, "F:", nullptr, false},
      {"F:", true, "F:", nullptr, false},
      {"/s f:", false, "", nullptr, true},
      {"f:/s", false, "", nullptr, true},
      {"f:\\", false, "", nullptr, false},
      {"fg", true, "FG:", nullptr, false},
      {":", true, ":", nullptr, false},
      {"f:\t/s", false, "", nullptr, true},
      {"f: /o:", true, "F:", "", false},
      {"f: /o: x", true, "F:", "", false},
      {"f: /o:a/sum.txt", true, "F:", "A/SUM.TXT", true},
      {"f: /O:one /O:two", true, "F:", "ONE", false},
      {"f: extra words", true, "F:", nullptr, false},
      {"   h: /silent", true, "H:", nullptr, true},
  };
  for (const TailCase& c : cases) {
    // The brackets show where an empty or all-blank tail begins and ends.
    SCOPED_TRACE(std::string("tail [") + c.tail + "]");
    const CommandLine line = ParseCommandLine(c.tail);
    EXPECT_EQ(line.accepted, c.accepted);
    EXPECT_EQ(line.DriveSpec, c.drive);
    EXPECT_EQ(line.has_report_file, c.report != nullptr);
    // An empty expected name still means the switch was given; only nullptr skips the comparison.
    if (c.report != nullptr) {
      EXPECT_EQ(line.ReportFileName, c.report);
    }
    EXPECT_EQ(line.SilentMode, c.silent);
  }
}

TEST(ParseCommandLineTest, OnlyBlanksLeadAndTabsStay) {
  EXPECT_EQ(ParseCommandLine("  \tf:").CommandText, "\tF:");
  // The tab counts as part of the word, so "\tF:" has three characters and is over the limit of
  // two.
  EXPECT_FALSE(ParseCommandLine("\tf:").accepted);
}

TEST(UpperCase437Test, LettersOfTheCodePage) {
  // '{' follows 'z' in ASCII and 0xE1 has no mapping, so both must come back unchanged.
  EXPECT_EQ(UpperCase437("az\x84\x94\x81\x82\xA4\x86\x87{\xE1"),
            "AZ\x8E\x99\x9A\x90\xA5\x8F\x80{\xE1");
}

}  // namespace
}  // namespace plenzor
