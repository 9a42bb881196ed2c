#include "scan/file_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/run_time_error.h"
#include "report/owner_by_block.h"
#include "testing/report_lines.h"
#include "testing/scan_world.h"

namespace plenzor::scan {
namespace {

using testing::EchoLine;
using testing::ScanFile;
using Figures = std::vector<int64_t>;

constexpr char kPath[] = "SYS:A/*";
constexpr uint32_t kJoe = 1000;
constexpr uint32_t kAnn = 0x01000002;  // every byte of the ID counts

// Owners JOE and ANN, and one scan of kPath.
struct FileScanWorld : testing::ScanWorld {
  FileScanWorld() {
    shell.SetOwner(kJoe, "JOE");
    shell.SetOwner(kAnn, "ANN");
  }
  void Scan() {
    netware::PrepareScan(request, reply, kPath);
    ScanRootFiles(context, request, reply);
  }
  // Files, bytes and disk space of the block, and of one owner's row.
  Figures Block() const {
    return {accounts.block.files, accounts.block.bytes,
            accounts.block.disk_space};
  }
  Figures Row(size_t index) const {
    const report::OwnerEntry& entry = accounts.OwnerTable.Entry(index);
    return {entry.figures.files, entry.figures.bytes, entry.figures.disk_space};
  }
};

TEST(FileScanTest, CountsEveryFileUntilNoMoreEntries) {
  FileScanWorld w;
  w.shell.SetFiles(kPath, {{"ONE.TXT", 100, kJoe},
                           {"BIG.DAT", 5368709121, kAnn},  // 5 GiB and a byte
                           {"EMPTY", 0, kJoe}});
  w.Scan();

  EXPECT_EQ(w.dos.console, EchoLine("ONE.TXT", 100, "JOE") + "\r\n" +
                               EchoLine("BIG.DAT", 5368709121, "ANN") + "\r\n" +
                               EchoLine("EMPTY", 0, "JOE") + "\r\n");
  EXPECT_EQ(w.Block(), (Figures{3, 5368709221, 4096 + 5368713216}));
  ASSERT_EQ(w.accounts.OwnerTable.OwnerCount(), 2u);
  EXPECT_EQ(w.accounts.OwnerTable.Entry(1).OwnerName, "JOE");
  EXPECT_EQ(w.Row(1), (Figures{2, 100, 4096}));
  EXPECT_EQ(w.accounts.OwnerTable.Entry(2).OwnerName, "ANN");
  EXPECT_EQ(w.Row(2), (Figures{1, 5368709121, 5368713216}));
  // Each request carries the sequence of the reply before it.
  EXPECT_EQ(w.shell.ScanSequences(), (std::vector<uint16_t>{0xFFFF, 0, 1, 2}));
  EXPECT_EQ(w.shell.OwnerLookups(), (std::vector<uint32_t>{kJoe, kAnn, kJoe}));
  EXPECT_FALSE(w.omissions.Any());
}

// Every file is charged to the name the server answers for it, even where
// an ID answered another name before: a renamed owner's later files go to
// the new name, and a name another ID had shares that one's entry.
TEST(FileScanTest, EachFileIsChargedToTheNameAnsweredForItsOwner) {
  FileScanWorld w;
  w.shell.SetFiles(kPath,
                   {{"ONE", 10, kJoe}, {"TWO", 20, kJoe}, {"SIX", 40, kAnn}});
  w.Scan();
  w.shell.SetOwner(kJoe, "JOSEPH");
  w.Scan();
  w.shell.SetOwner(kJoe, "ANN");
  w.Scan();
  w.shell.SetOwner(kJoe, "JO");  // the first bytes of a name seen before
  w.Scan();

  const struct {
    const char* name;
    Figures figures;
  } rows[] = {
      {"JOE", {2, 30, 8192}},
      {"ANN", {6, 190, 24576}},
      {"JOSEPH", {2, 30, 8192}},
      {"JO", {2, 30, 8192}},
  };
  ASSERT_EQ(w.accounts.OwnerTable.OwnerCount(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(w.accounts.OwnerTable.Entry(i + 1).OwnerName, rows[i].name);
    EXPECT_EQ(w.Row(i + 1), rows[i].figures) << rows[i].name;
  }
  // The last scan's lines show the names of its own answers.
  const std::string last_scan = EchoLine("ONE", 10, "JO") + "\r\n" +
                                EchoLine("TWO", 20, "JO") + "\r\n" +
                                EchoLine("SIX", 40, "ANN") + "\r\n";
  ASSERT_GE(w.dos.console.size(), last_scan.size());
  EXPECT_EQ(w.dos.console.substr(w.dos.console.size() - last_scan.size()),
            last_scan);
}

TEST(FileScanTest, ScanCodeGetsItsLineAndEndsTheScan) {
  const struct {
    size_t position;  // of the request that answers the code
    uint8_t code;
    bool silent;
    std::string console;
  } cases[] = {
      {0, 0x9C, false, "CCode = 156 \r\n"},
      {1, 0xA8, false, EchoLine("ONE", 10, "JOE") + "\r\nCCode = 168 \r\n"},
      {1, 0xA1, true, "CCode = 161 \r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.console);
    FileScanWorld w;
    w.settings.SilentMode = c.silent;
    // Answered once: a scan that asked again would count TWO.
    w.shell.SetFiles(kPath, {{"ONE", 10, kJoe}, {"TWO", 20, kJoe}});
    w.shell.SetScanCode(kPath, c.code, c.position);
    w.Scan();
    EXPECT_EQ(w.dos.console, c.console);
    EXPECT_EQ(w.shell.ScanSequences().size(), c.position + 1);
    EXPECT_EQ(w.accounts.block.files, static_cast<int64_t>(c.position));
    EXPECT_EQ(w.omissions.completion_code_lines, 1);
  }
}

TEST(FileScanTest, OwnerThatNoLongerExistsIsShownAndCounted) {
  FileScanWorld w;
  w.shell.SetFiles(kPath, {{"ORPHAN", 10, 77}});  // no object 77: FCh
  w.Scan();
  EXPECT_EQ(w.dos.console,
            EchoLine("ORPHAN", 10, "Owner no longer exists") + "\r\n");
  ASSERT_EQ(w.accounts.OwnerTable.OwnerCount(), 1u);
  EXPECT_EQ(w.accounts.OwnerTable.Entry(1).OwnerName, "Owner no longer exists");
  EXPECT_EQ(w.Row(1), (Figures{1, 10, 4096}));
  EXPECT_FALSE(w.omissions.Any());
}

TEST(FileScanTest, OwnerLookupErrorCountsTheFileInTheBlockOnly) {
  FileScanWorld w;
  w.shell.SetOwnerCode(5, 0x96);
  w.shell.SetFiles(kPath, {{"LOST", 10, 5}, {"KEPT", 20, kJoe}});
  w.Scan();
  EXPECT_EQ(w.dos.console,
            "CCode = 150 \r\n" + EchoLine("KEPT", 20, "JOE") + "\r\n");
  EXPECT_EQ(w.Block(), (Figures{2, 30, 8192}));
  ASSERT_EQ(w.accounts.OwnerTable.OwnerCount(), 1u);
  EXPECT_EQ(w.Row(1), (Figures{1, 20, 4096}));
  EXPECT_EQ(w.omissions.completion_code_lines, 1);
  EXPECT_EQ(w.shell.ScanSequences().size(), 3u);  // the scan went on
}

// The bytes the reply says were allocated reach the export's figures: the
// owner's row, and the block's totals for a file whose owner could not be
// looked up too; the report's disk space stays the rounded size.
TEST(FileScanTest, AllocatedBytesOfTheReplyReachTheExportsFigures) {
  FileScanWorld w;
  report::OwnerByBlock by_block;
  w.accounts.by_block = &by_block;
  w.shell.SetOwnerCode(5, 0x96);
  w.shell.SetFiles(
      kPath, {{"SPARSE", 1 << 30, kJoe, platform::kAttrArchive, 8192},
              {"LOST", 10, 5, platform::kAttrArchive, 4096},
              {"HUGE", 1, kJoe, platform::kAttrArchive, uint64_t{1} << 40}});
  w.Scan();
  by_block.EndBlock("A", w.accounts.block);
  const report::BlockUsage& block = by_block.blocks().at(0);
  EXPECT_EQ(block.totals.allocated, 8192 + 4096 + (int64_t{1} << 40));
  ASSERT_EQ(block.owners.size(), 1u);
  EXPECT_EQ(block.owners[0].figures.allocated, 8192 + (int64_t{1} << 40));
  EXPECT_EQ(w.Block(), (Figures{3, (1 << 30) + 11, (1 << 30) + 8192}));
}

TEST(FileScanTest, EchoLinePutsSizeAtColumn20AndOwnerAtColumn30) {
  const struct {
    ScanFile file;
    std::string line;
  } cases[] = {
      {{"A.TXT", 1234, kJoe},
       "A.TXT" + std::string(14, ' ') + " 1234 " + std::string(4, ' ') + "JOE"},
      {{"FOURTEEN_CHARS", 0, kAnn},
       "FOURTEEN_CHARS" + std::string(5, ' ') + " 0 " + std::string(7, ' ') +
           "ANN"},
      // A size that runs past column 29 puts the owner on a line of its own.
      {{"B", 123456789012, kJoe},
       "B" + std::string(18, ' ') + " 123456789012 \r\n" +
           std::string(29, ' ') + "JOE"},
  };
  for (const auto& c : cases) {
    FileScanWorld w;
    w.shell.SetFiles(kPath, {c.file});
    w.Scan();
    EXPECT_EQ(w.dos.console, c.line + "\r\n") << c.file.name;
  }
}

TEST(FileScanTest, SilentModeCountsWithoutEchoLines) {
  FileScanWorld w;
  w.settings.SilentMode = true;
  w.shell.SetFiles(kPath, {{"ONE", 10, kJoe}, {"TWO", 5000, kAnn}});
  w.Scan();
  EXPECT_EQ(w.dos.console, "");
  EXPECT_EQ(w.Block(), (Figures{2, 5010, 12288}));
  EXPECT_EQ(w.accounts.OwnerTable.OwnerCount(), 2u);
}

TEST(FileScanTest, EscEndsTheScanAfterTheFileInProgress) {
  FileScanWorld w;
  w.shell.SetFiles(kPath,
                   {{"ONE", 1, kJoe}, {"TWO", 2, kJoe}, {"THREE", 3, kJoe}});
  w.dos.QueueKey(platform::kEscKey, 1);  // waiting from the second poll on
  EXPECT_THROW(w.Scan(), FarExit);
  EXPECT_EQ(w.dos.console, EchoLine("ONE", 1, "JOE") + "\r\n" +
                               EchoLine("TWO", 2, "JOE") + "\r\n");
  EXPECT_EQ(w.Block(), (Figures{2, 3, 8192}));
  EXPECT_EQ(w.Row(1), (Figures{2, 3, 8192}));
  EXPECT_EQ(w.shell.ScanSequences().size(), 2u);
}

TEST(FileScanTest, OtherKeysAreSwallowed) {
  FileScanWorld w;
  w.shell.SetFiles(kPath,
                   {{"ONE", 1, kJoe}, {"TWO", 2, kJoe}, {"THREE", 3, kJoe}});
  w.dos.QueueKey('x');
  w.dos.QueueKey(platform::kExtendedKey);  // an arrow key: never Esc
  w.Scan();
  EXPECT_EQ(w.accounts.block.files, 3);
  EXPECT_EQ(w.dos.CallsOf("KeyWaiting").size(), 3u);  // one poll per file
  EXPECT_EQ(w.dos.CallsOf("ReadKey").size(), 2u);
  EXPECT_FALSE(w.dos.KeyWaiting());
}

}  // namespace
}  // namespace plenzor::scan
