/*
 * Checks output channels by the exact bytes they write, their columns and numbers, and the
 * run-time error each failure raises. Most cases open channels from a Channels table over the
 * fixture's dos_, print items, and compare the console text or the file that a name on F: reaches
 * in the fixture's directory. Failures are scripted through fields of dos_, which outlives the
 * tables made inside a loop, so a case puts them back before the next one. Inner scopes end a
 * table early, to show what its destructor writes or drops.
 */
#include "report/output_channel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <string>

#include "common/run_time_error.h"
#include "report/report_file.h"
#include "testing/memory_dos.h"
#include "testing/report_fixture.h"

namespace plenzor::report {
namespace {

using ChannelTest = HostFixture;

TEST_F(ChannelTest, TabMovesToItsColumnOrStartsANewLine) {
  struct Case {
    std::string before;
    int n;
    std::string written;  // by the TAB alone
  };
  // TAB(n) aims at n - 1 characters before it. For TAB(20), 14 characters get 5 blanks, 19 get
  // nothing, and 20 are already past, so the line ends and 19 blanks follow. TAB(1) after "ab"
  // only ends the line.
  const Case cases[] = {
      {"Root Directory", 20, std::string(5, ' ')},
      {std::string(25, 'x'), 20, "\r\n" + std::string(19, ' ')},
      {std::string(19, 'x'), 20, ""},
      {std::string(20, 'x'), 20, "\r\n" + std::string(19, ' ')},
      {"", 1, ""},
      {"", 52, std::string(51, ' ')},
      {"x", 200, std::string(198, ' ')},  // more blanks than one piece
      {"ab", 1, "\r\n"},
  };
  Channels channels(*dos_);
  OutputChannel& console = channels.OpenConsole();
  for (const Case& c : cases) {
    dos_->console.clear();
    console.PrintText(c.before);
    console.PrintTab(c.n);
    // Read before EndLine, which sets the column back to 0 and so lets the next case start on a
    // fresh line.
    EXPECT_EQ(console.column(), c.n - 1);
    console.EndLine();
    EXPECT_EQ(dos_->console, c.before + c.written + "\r\n")
        << c.before << " TAB(" << c.n << ")";
  }
}

// A console line's items go out in one write at its end; a line not yet
// ended goes out when the console is put out or closed, before its flush.
TEST(ConsoleChannelTest, OneWriteALineAndAnUnendedLineByThePutOutOrClose) {
  testing::MemoryDos dos;
  {
    // The inner scope destroys the table before the calls are compared, so the write and flush of
    // its destructor are among them.
    Channels channels(dos);
    OutputChannel& console = channels.OpenConsole();
    console.PrintText("NAME.DAT");
    // After 8 characters TAB(16) adds 7 blanks, to column 15. The number item, with its sign place
    // and trailing blank, takes 6 more, to 21, so TAB(28) adds 6.
    console.PrintTab(16);
    console.PrintNumber(1234);
    console.PrintTab(28);
    console.PrintText("JOE");
    console.EndLine();
    console.PrintText(std::string(20, 'x'));
    console.PrintTab(4);  // past its column: the line ends, then blanks
    console.PrintText("half");
    console.PutOut();
    // PutOut ends no line: this text goes out without a CR LF before it, but in a write of its
    // own.
    console.PrintText("at the close");
    channels.CloseChannel(console);
    channels.OpenConsole().PrintText("when the channels go");
  }
  EXPECT_EQ(dos.CallsOf("WriteConsole"),
            (std::vector<std::string>{
                "WriteConsole NAME.DAT        1234       JOE\r\n",
                "WriteConsole " + std::string(20, 'x') + "\r\n",
                "WriteConsole    half", "WriteConsole at the close",
                "WriteConsole when the channels go"}));
  // One flush each for PutOut, CloseChannel and the destructor; a line end on the console writes
  // without flushing.
  EXPECT_EQ(dos.CallsOf("FlushConsole").size(), 3u);
}

TEST_F(ChannelTest, ItemsJoinWithNothingBetweenAndLinesEndInCrLf) {
  Channels channels(*dos_);
  OutputChannel& console = channels.OpenConsole();
  console.PrintText("CCode =");
  console.PrintNumber(5);
  // Seven characters of text and three of the item " 5 ": the blank after "=" is the sign place.
  // For -12 below, the minus takes that place.
  EXPECT_EQ(console.column(), 10);
  console.EndLine();
  EXPECT_EQ(console.column(), 0);
  console.PrintText("");
  console.PrintNumber(-12);
  console.PrintText("x");
  console.EndLine();
  console.EndLine();
  EXPECT_EQ(dos_->console, "CCode = 5 \r\n-12 x\r\n\r\n");
}

TEST_F(ChannelTest, NumbersAreTheLowestFreeFromOne) {
  Channels channels(*dos_);
  OutputChannel& console = channels.OpenConsole();
  OutputChannel& a = channels.OpenReplace("F:\\A.DAT", true);
  OutputChannel& b = channels.OpenAppend("F:\\B.DAT");
  EXPECT_EQ(console.number(), 1);
  EXPECT_EQ(a.number(), 2);
  EXPECT_EQ(b.number(), 3);
  // The close frees number 2 and ends the life of a; the other references stay good because the
  // table is a list. The next open takes 2, and the one after it 4, since 1 to 3 are then in use.
  channels.CloseChannel(a);
  OutputChannel& c = channels.OpenAppend("F:\\C.DAT");
  EXPECT_EQ(c.number(), 2);
  OutputChannel& d = channels.OpenAppend("F:\\D.DAT");
  EXPECT_EQ(d.number(), 4);
}

TEST_F(ChannelTest, FileHoldsEveryEndedLineWhileStillOpen) {
  Channels channels(*dos_);
  OutputChannel& file = channels.OpenReplace("F:\\REPORT.DAT", true);
  file.PrintText("Directory");
  file.PrintTab(31);
  file.PrintText("Files");
  file.EndLine();
  // Read while the channel is still open, so the line can only have come from EndLine. "Directory"
  // has 9 characters, and TAB(31) fills up to 30 with 21 blanks.
  EXPECT_EQ(ReadFile("REPORT.DAT"),
            "Directory" + std::string(21, ' ') + "Files\r\n");
  // An ordinary close writes the unfinished line as it stands, with no line end added; an
  // unwinding close would drop it.
  file.PrintText("partial");
  channels.CloseChannel(file);
  EXPECT_EQ(ReadFile("REPORT.DAT"),
            "Directory" + std::string(21, ' ') + "Files\r\npartial");
}

TEST_F(ChannelTest, ReplaceEmptiesAnOldFileAndAppendAddsAtItsEnd) {
  temp_.MakeFile("OLD.DAT", "old text that is long\r\n");
  Channels channels(*dos_);
  OutputChannel& replace = channels.OpenReplace("F:\\OLD.DAT", false);
  // The open itself empties the file, before any line is written.
  EXPECT_EQ(ReadFile("OLD.DAT"), "");
  replace.PrintText("new");
  replace.EndLine();
  channels.CloseChannel(replace);

  OutputChannel& append = channels.OpenAppend("F:\\OLD.DAT");
  // The column counts what this channel has printed, not what the file holds, so TAB(4) after "ab"
  // adds one blank.
  EXPECT_EQ(append.column(), 0);
  append.PrintText("ab");
  append.PrintTab(4);
  append.PrintText("c");
  append.EndLine();
  channels.CloseChannel(append);
  EXPECT_EQ(ReadFile("OLD.DAT"), "new\r\nab c\r\n");
}

TEST_F(ChannelTest, AppendWritesOverTheCtrlZMark) {
  // The literal is split because "def" would otherwise be read as further hex digits of the \x
  // escape.
  temp_.MakeFile("OLD.DAT",
                 "abc\x1A"
                 "def");
  Channels channels(*dos_);
  OutputChannel& append = channels.OpenAppend("F:\\OLD.DAT");
  append.PrintText("XY");
  append.EndLine();
  channels.CloseChannel(append);
  // Writing starts at the mark, offset 3: "XY", CR and LF take the four places of the mark and
  // "def".
  EXPECT_EQ(ReadFile("OLD.DAT"), "abcXY\r\n");
}

TEST_F(ChannelTest, BadNamesAreErrorSixtyFourAndCreateNothing) {
  Channels channels(*dos_);
  for (const char* name : {"", "F:\\*.DAT", "F:\\A?.DAT", "*"}) {
    ExpectRunTimeError(ErrorNumber::kBadFileName, FailurePlace::kReportBadName,
                       [&] { channels.OpenReplace(name, false); });
    ExpectRunTimeError(ErrorNumber::kBadFileName, FailurePlace::kReportBadName,
                       [&] { channels.OpenAppend(name); });
  }
  // The name is checked before DOS is asked to open anything, so no file appears. A failed open
  // also adds no channel, which is why the console below still gets number 1.
  EXPECT_TRUE(std::filesystem::is_empty(temp_.path()));
  EXPECT_EQ(channels.OpenConsole().number(), 1);
}

TEST_F(ChannelTest, OpenFailuresGiveTheRunTimeErrorOfTheDosError) {
  // A directory under the report's name makes both kinds of open fail; the two opens are told
  // apart by the failure place.
  temp_.MakeDir("REPORT.DAT");
  Channels channels(*dos_);
  ExpectRunTimeError(ErrorNumber::kPathFileAccessError,
                     FailurePlace::kReportCreate,
                     [&] { channels.OpenReplace("F:\\REPORT.DAT", false); });
  ExpectRunTimeError(ErrorNumber::kPathFileAccessError,
                     FailurePlace::kReportAppend,
                     [&] { channels.OpenAppend("F:\\REPORT.DAT"); });
  ExpectRunTimeError(ErrorNumber::kPathNotFound, FailurePlace::kReportCreate,
                     [&] { channels.OpenReplace("F:\\NONE\\R.DAT", true); });
  ExpectRunTimeError(ErrorNumber::kPathNotFound, FailurePlace::kReportAppend,
                     [&] { channels.OpenAppend("F:\\NONE\\R.DAT"); });
  // An exclusive create over an existing entry is refused.
  temp_.MakeFile("THERE.DAT", "kept");
  ExpectRunTimeError(ErrorNumber::kPathFileAccessError,
                     FailurePlace::kReportCreate,
                     [&] { channels.OpenReplace("F:\\THERE.DAT", true); });
  // The refusal must come before the file is emptied, or the old contents would be lost.
  EXPECT_EQ(ReadFile("THERE.DAT"), "kept");
}

TEST_F(ChannelTest, FullDiskIsErrorSixtyOne) {
  Channels channels(*dos_);
  dos_->writes_before_failure = 0;  // a full disk from the first write on
  OutputChannel& full = channels.OpenAppend("F:\\FULL.DAT");
  // Printing only gathers the text, so the scripted failure does not show until EndLine writes the
  // line.
  full.PrintText("line");
  ExpectRunTimeError(ErrorNumber::kDiskFull, FailurePlace::kReportWrite,
                     [&] { full.EndLine(); });
  // The failed line is not tried again: the close succeeds.
  channels.CloseChannel(full);
}

TEST_F(ChannelTest, FailedWriteKeepsTheLinesBeforeIt) {
  struct Case {
    platform::DosError dos_error;
    ErrorNumber number;
  };
  const Case cases[] = {
      {platform::DosError::kDiskFull, ErrorNumber::kDiskFull},
      {platform::DosError::kAccessDenied, ErrorNumber::kPathFileAccessError},
      {platform::DosError::kInvalidHandle, ErrorNumber::kInternalError},
  };
  for (const Case& c : cases) {
    // A new table for each case: its destructor closes the file of the case before, and the
    // non-exclusive open then empties R.DAT again.
    Channels channels(*dos_);
    // The two writes let through are "one" with its line end and the empty line; "three" is the
    // third and fails.
    dos_->writes_before_failure = 2;
    dos_->write_failure = c.dos_error;
    OutputChannel& file = channels.OpenReplace("F:\\R.DAT", false);
    file.PrintText("one");
    file.EndLine();
    file.EndLine();
    file.PrintText("three");
    ExpectRunTimeError(c.number, FailurePlace::kReportWrite,
                       [&] { file.EndLine(); });
    // Ends the scripted failure before the table is destroyed and the next case begins.
    dos_->writes_before_failure = -1;
    EXPECT_EQ(ReadFile("R.DAT"), "one\r\n\r\n")
        << static_cast<int>(c.dos_error);
  }
}

TEST_F(ChannelTest, AFailedCloseIsItsErrorAtTheCloseWithItsDetail) {
  // A full disk or quota found only at the close is 61, as at a write;
  // anything else (an I/O error) 75. The lines before stay.
  const struct {
    platform::DosError dos_error;
    ErrorNumber number;
  } cases[] = {
      {platform::DosError::kDiskFull, ErrorNumber::kDiskFull},
      {platform::DosError::kAccessDenied, ErrorNumber::kPathFileAccessError},
  };
  for (const auto& c : cases) {
    Channels channels(*dos_);
    OutputChannel& file = channels.OpenReplace("F:\\R.DAT", false);
    file.PrintText("one");
    file.EndLine();
    // Set after the line has gone out, so nothing is pending and the close is the one step that
    // can fail.
    dos_->close_failure = c.dos_error;
    // Caught by hand because the detail text is compared as well as the number and place.
    try {
      channels.CloseChannel(file);
      ADD_FAILURE() << "no run-time error at the close";
    } catch (const RunTimeError& error) {
      EXPECT_EQ(error.number, c.number);
      EXPECT_EQ(error.place, FailurePlace::kReportClose);
      EXPECT_EQ(error.detail, "closing the file: scripted");
    }
    dos_->close_failure = platform::DosError::kNone;
    EXPECT_EQ(ReadFile("R.DAT"), "one\r\n");
  }
}

TEST_F(ChannelTest, ALastLineThatFailsAtTheCloseIsSaidInItsOwnWords) {
  // The line left over is written at the close, and fails; the close after
  // it fails too. The failure is the write's, with the write's words.
  Channels channels(*dos_);
  OutputChannel& file = channels.OpenReplace("F:\\R.DAT", false);
  // Without an EndLine the text stays pending, and CloseChannel makes the first write of it.
  file.PrintText("left over");
  dos_->writes_before_failure = 0;
  dos_->close_failure = platform::DosError::kAccessDenied;
  try {
    channels.CloseChannel(file);
    ADD_FAILURE() << "no run-time error at the close";
  } catch (const RunTimeError& error) {
    // write_failure is not set in this test; the write then fails as a full disk, which also tells
    // it from the access error scripted for the close.
    EXPECT_EQ(error.number, ErrorNumber::kDiskFull);
    EXPECT_EQ(error.place, FailurePlace::kReportWrite);
    EXPECT_EQ(error.detail, "writing the file: scripted");
  }
  dos_->writes_before_failure = -1;
  dos_->close_failure = platform::DosError::kNone;
}

// An ending that unwinds while a line is being built (out of memory, say)
// closes the file without that line, whether the lines' own close or the
// channels' end closes it; the console's unfinished line still goes out.
TEST_F(ChannelTest, AnEndingMidLineLeavesTheFileWholeLinesOnly) {
  {
    Channels channels(*dos_);
    OutputChannel& console = channels.OpenConsole();
    OutputChannel& file = channels.OpenReplace("F:\\R.DAT", false);
    // The exception must still reach the caller after the file is closed. "BLOCK" and its blanks
    // were only gathered, never written, so dropping them leaves the file at its last line end.
    EXPECT_THROW(WriteAndClose(channels, file,
                               [](OutputChannel& out) {
                                 out.PrintText("whole");
                                 out.EndLine();
                                 out.PrintText("BLOCK");
                                 out.PrintTab(31);
                                 throw std::bad_alloc();
                               }),
                 std::bad_alloc);
    EXPECT_EQ(ReadFile("R.DAT"), "whole\r\n");
    // A second channel on the same file is left open with an unfinished line, so this time the
    // table's destructor has to drop it.
    OutputChannel& again = channels.OpenAppend("F:\\R.DAT");
    again.PrintText("left when the channels go");
    console.PrintText("on the console");
  }
  // Still one line: the destructor clears a file channel's pending text before it closes the
  // handle, but writes the console's.
  EXPECT_EQ(ReadFile("R.DAT"), "whole\r\n");
  EXPECT_EQ(dos_->console, "on the console");
}

}  // namespace
}  // namespace plenzor::report
