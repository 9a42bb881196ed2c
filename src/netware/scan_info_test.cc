/*
 * Checks the scan records byte by byte, with literal offsets in place of the named constants, so a
 * shifted constant would show up here. The request tests run PrepareScan and look at the raw
 * bytes, including what an earlier scan left behind. The reply tests put bytes at the documented
 * offsets and read them back through the Reply functions.
 */
#include "netware/scan_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace plenzor::netware {
namespace {

TEST(ScanInfoTest, PrepareScanFillsTheRequestAndTheReplyRoom) {
  ScanInfoRequest request;
  ScanInfoReply reply;
  request.bytes.fill(0xEE);  // leftovers of an earlier scan
  reply.bytes.fill(0xEE);
  SetScanHandle(request, 7);
  PrepareScan(request, reply, "SYS:PUBLIC/*");

  EXPECT_EQ(request.bytes[0], 12 + 6);
  EXPECT_EQ(request.bytes[1], 0);
  EXPECT_EQ(request.bytes[2], 0x0F);
  EXPECT_EQ(request.bytes[3], 0xFF);
  EXPECT_EQ(request.bytes[4], 0xFF);
  EXPECT_EQ(request.bytes[5], 7);
  EXPECT_EQ(request.bytes[6], 0);
  EXPECT_EQ(request.bytes[7], 12);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&request.bytes[8]), 12),
            "SYS:PUBLIC/*");
  // The blanks run from offset 20 to the end of the 263-byte record, so none of the EEh filler may
  // survive behind the path.
  for (size_t i = 8 + 12; i < request.bytes.size(); ++i) {
    ASSERT_EQ(request.bytes[i], ' ') << "offset " << i;
  }
  EXPECT_EQ(reply.bytes[0], 95);
  EXPECT_EQ(reply.bytes[1], 0);
}

// The longest path leaves no room for blanks, and its length word needs both bytes.
TEST(ScanInfoTest, PathOf255BytesFillsTheField) {
  ScanInfoRequest request;
  ScanInfoReply reply;
  const std::string path(255, 'Q');
  PrepareScan(request, reply, path);
  EXPECT_EQ(request.bytes[7], 255);
  // 261 = 0105h, low byte first.
  EXPECT_EQ(request.bytes[0], 0x05);
  EXPECT_EQ(request.bytes[1], 0x01);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&request.bytes[8]), 255),
            path);
}

TEST(ScanInfoTest, ANewScanOverwritesALongerPath) {
  ScanInfoRequest request;
  ScanInfoReply reply;
  PrepareScan(request, reply, std::string(200, 'L'));
  // Only the low sequence byte is changed; the second PrepareScan must bring back FFFFh, or the
  // new scan would start in the middle.
  request.bytes[3] = 0x12;  // a sequence carried during the first scan
  PrepareScan(request, reply, "V:/*");
  EXPECT_EQ(request.bytes[0], 10);
  EXPECT_EQ(request.bytes[3], 0xFF);
  EXPECT_EQ(request.bytes[4], 0xFF);
  // Offsets 12 and 207 are the first and last bytes where the 200-byte path would still show
  // behind the 4-byte one.
  EXPECT_EQ(request.bytes[8 + 4], ' ');
  EXPECT_EQ(request.bytes[8 + 199], ' ');
}

TEST(ScanInfoTest, CopySequenceCarriesTheBytesAsTheyAre) {
  ScanInfoRequest request;
  ScanInfoReply reply;
  PrepareScan(request, reply, "SYS:/*");
  // Two different bytes, so a swap on the way into the request would be seen.
  reply.bytes[2] = 0x01;
  reply.bytes[3] = 0x80;
  CopySequence(reply, request);
  EXPECT_EQ(request.bytes[3], 0x01);
  EXPECT_EQ(request.bytes[4], 0x80);
  EXPECT_EQ(request.bytes[5], 0);  // neighbours untouched
  EXPECT_EQ(request.bytes[2], 0);
}

// The cases cover a padded name, one that fills all 14 bytes with no NUL to stop at, one with a
// NUL inside that has to stay, and an empty one. The inner NUL needs the explicit length 3, since
// a plain literal would end at it.
TEST(ScanInfoTest, FileNameDropsOnlyTrailingNuls) {
  struct Case {
    std::string field;  // 14 bytes
    std::string expected;
  } cases[] = {
      {std::string("A.TXT") + std::string(9, '\0'), "A.TXT"},
      {"FOURTEEN_CHARS", "FOURTEEN_CHARS"},
      {std::string("A\0B", 3) + std::string(11, '\0'), std::string("A\0B", 3)},
      {std::string(14, '\0'), ""},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.field.size(), 14u);
    ScanInfoReply reply;
    std::memcpy(&reply.bytes[4], c.field.data(), 14);
    reply.bytes[18] = 'X';  // the attribute byte is not part of the name
    EXPECT_EQ(ReplyFileName(reply), c.expected);
  }
}

// The expected values pin the byte order and the joining of the halves: 40h in the first low byte
// is 1073741824, and a high half of 1 adds 4294967296, which makes 5368709120.
TEST(ScanInfoTest, FileSizeReadsBothHalvesUnsigned) {
  struct Case {
    std::array<uint8_t, 4> low;   // offset 20
    std::array<uint8_t, 4> high;  // offset 36
    uint64_t expected;
  } cases[] = {
      {{0x00, 0x00, 0x01, 0x00}, {0, 0, 0, 0}, 256},
      {{0x80, 0x00, 0x00, 0x00}, {0, 0, 0, 0}, 2147483648ull},
      {{0x40, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x01}, 5368709120ull},
      {{0x12, 0x34, 0x56, 0x78}, {0, 0, 0, 0}, 0x12345678ull},
      {{0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}, UINT64_MAX},
      {{0, 0, 0, 0}, {0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    ScanInfoReply reply;
    reply.bytes.fill(0xAB);  // bytes around the fields must not leak in
    std::memcpy(&reply.bytes[20], c.low.data(), 4);
    std::memcpy(&reply.bytes[36], c.high.data(), 4);
    EXPECT_EQ(ReplyFileSize(reply), c.expected);
  }
}

TEST(ScanInfoTest, OwnerIsTheFourBytesUnchanged) {
  ScanInfoReply reply;
  reply.bytes.fill(0x55);
  // 00h, FFh and 80h would show an ID cut at a NUL, and the uneven order would show a reversal.
  const ObjectID id = {0x00, 0xFF, 0x01, 0x80};
  std::memcpy(&reply.bytes[32], id.data(), 4);
  EXPECT_EQ(ReplyOwner(reply), id);
}

}  // namespace
}  // namespace plenzor::netware
