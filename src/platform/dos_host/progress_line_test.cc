/*
 * Checks the line's text through the static Text, then the drawing through a pipe and a clock the
 * test moves by hand. Drawn empties the pipe, so each check sees only what was written since the
 * last one.
 */
#include "platform/dos_host/progress_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace plenzor::platform {
namespace {

TEST(ProgressLineTest, TextGroupsFiguresGivesTheRateAndFitsTheWidth) {
  Dos::ProgressFigures figures{1, 5, 12345, 9876543, "PROJECTS"};
  // 12345 files in 2000 ms are 6172.5 a second, rounded down.
  EXPECT_EQ(ProgressLine::Text(figures, 2000, 200),
            "Block 2 of 5  12,345 files  9,876,543 bytes  6,172 files/s  "
            "PROJECTS");
  EXPECT_EQ(ProgressLine::Text(figures, 0, 200),
            "Block 2 of 5  12,345 files  9,876,543 bytes  PROJECTS");
  // Width 13 leaves 12 columns, just the length of this text.
  EXPECT_EQ(ProgressLine::Text(figures, 0, 13), "Block 2 of 5");
  figures.block = "a\nb\x1b";
  EXPECT_TRUE(ProgressLine::Text(figures, 0, 200).ends_with("bytes  a?b?"));
  // A character goes whole or not at all.
  figures.block = "\xE2\x82\xAC\xE2\x82\xAC";
  const std::string figures_text =
      "Block 2 of 5  12,345 files  9,876,543 bytes  ";
  // The figures take 45 bytes and the character 3. Widths 47 and 48 leave room for 46 and 47
  // bytes, too few; 49 leaves 48.
  EXPECT_EQ(ProgressLine::Text(figures, 0, 47), figures_text);
  EXPECT_EQ(ProgressLine::Text(figures, 0, 48), figures_text);
  EXPECT_EQ(ProgressLine::Text(figures, 0, 49), figures_text + "\xE2\x82\xAC");
}

class ProgressLineDrawTest : public ::testing::Test {
 protected:
  // Non-blocking, so the read of an empty pipe fails and ends Drawn's loop instead of hanging.
  void SetUp() override { ASSERT_EQ(pipe2(fds_, O_NONBLOCK), 0); }
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  std::string Drawn() {
    std::string out;
    char buffer[4096];
    for (ssize_t got; (got = read(fds_[0], buffer, sizeof buffer)) > 0;) {
      out.append(buffer, static_cast<size_t>(got));
    }
    return out;
  }
  int fds_[2];
  uint64_t now_ = 1000;
};

TEST_F(ProgressLineDrawTest, DrawsAtOnceThenAtMostEvery200MsAndErasesOnce) {
  ProgressLine line(fds_[1], 80, [this] { return now_; });
  line.Erase();  // nothing shown yet: nothing written
  EXPECT_EQ(Drawn(), "");
  Dos::ProgressFigures figures{0, 2, 1, 10, "Root Directory"};
  line.Show(figures);
  EXPECT_EQ(Drawn(), "\rBlock 1 of 2  1 files  10 bytes  Root Directory\x1b[K");
  now_ += 199;
  figures.files = 2;
  line.Show(figures);
  EXPECT_EQ(Drawn(), "");
  // Now exactly 200 ms have passed, which is enough: 2 files in 200 ms make 10 files/s.
  now_ += 1;
  line.Show(figures);
  EXPECT_EQ(Drawn(),
            "\rBlock 1 of 2  2 files  10 bytes  10 files/s  "
            "Root Directory\x1b[K");
  line.Erase();
  line.Erase();
  EXPECT_EQ(Drawn(), "\r\x1b[K");
}

// A pipe is no terminal, so ShownWidth gives 0.
TEST_F(ProgressLineDrawTest, NothingIsShownWhereTheOutputIsNoTerminal) {
  ProgressLine line(fds_[1], ProgressLine::ShownWidth(fds_[1]),
                    [this] { return now_; });
  line.Show({0, 1, 1, 1, "Root Directory"});
  line.Erase();
  EXPECT_EQ(Drawn(), "");
}

}  // namespace
}  // namespace plenzor::platform
