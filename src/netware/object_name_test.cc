/*
 * Tests the bindery name lookup through a shell that records both work areas as they stood at the
 * call and answers from a script. The cases cover the bytes sent, the fields cut from the reply,
 * the blanking between lookups that share areas, and the trimming of padded names.
 */
#include "netware/object_name.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string_view>

#include "testing/recording_shell.h"

namespace plenzor::netware {
namespace {

using testing::RecordingShell;

// The code starts at a value that no test expects, so a lookup that failed to set it would show.
struct Outputs {
  std::array<uint8_t, 4> id{};
  std::array<uint8_t, 2> type{};
  std::array<uint8_t, 48> name{};
  uint16_t code = 0xAAAA;
};

// Gateway and areas are made anew for each call; only the shell, with its recorded requests,
// outlives it.
Outputs Lookup(RecordingShell& shell, const ObjectID& id) {
  ShellGateway gateway(shell);
  Outputs out;
  ObjectNameAreas areas;  // as new, as for a directory's first file
  GetObjectName(gateway, areas, id, out.id, out.type, out.name, out.code);
  return out;
}

TEST(ObjectNameTest, RequestAndReplyWorkAreas) {
  RecordingShell shell;
  const ObjectID id = {0x80, 0x00, 0xFF, 0x01};
  Lookup(shell, id);

  ASSERT_EQ(shell.requests.size(), 1u);
  const std::vector<uint8_t>& request = shell.requests[0];
  ASSERT_EQ(request.size(), 300u);
  EXPECT_EQ(std::vector<uint8_t>(request.begin(), request.begin() + 7),
            (std::vector<uint8_t>{5, 0, 0x36, 0x80, 0x00, 0xFF, 0x01}));
  for (size_t i = 7; i < request.size(); ++i) ASSERT_EQ(request[i], ' ') << i;

  const std::vector<uint8_t>& reply = shell.replies_before[0];
  ASSERT_EQ(reply.size(), 300u);
  // The room is 54: 4 ID bytes, 2 type bytes and 48 name bytes, written low byte first.
  EXPECT_EQ(reply[0], 54);
  EXPECT_EQ(reply[1], 0);
  for (size_t i = 2; i < reply.size(); ++i) ASSERT_EQ(reply[i], ' ') << i;
}

TEST(ObjectNameTest, OwnerBytesFromTheScanReachTheRequestUnchanged) {
  ScanInfoReply scan;
  // The bytes are not symmetric, so a swap anywhere between the scan reply and the request would
  // show.
  const uint8_t owner[4] = {0x00, 0x00, 0x03, 0xE8};
  std::memcpy(&scan.bytes[32], owner, 4);
  RecordingShell shell;
  Lookup(shell, ReplyOwner(scan));
  ASSERT_EQ(shell.requests.size(), 1u);
  EXPECT_EQ(std::vector<uint8_t>(shell.requests[0].begin() + 3,
                                 shell.requests[0].begin() + 7),
            std::vector<uint8_t>(owner, owner + 4));
}

TEST(ObjectNameTest, CutsTheFieldsFromTheReply) {
  RecordingShell shell;
  std::vector<uint8_t> answer = {0x00, 0x00, 0x03, 0xE8, 0x00, 0x01};
  // With no NUL to stop at, all 48 bytes must come back and the trim must remove nothing.
  const std::string name(48, 'N');  // a full field, no NUL
  answer.insert(answer.end(), name.begin(), name.end());
  shell.answer = {2, answer, 0};
  Outputs out = Lookup(shell, {0x00, 0x00, 0x03, 0xE8});
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.id, (std::array<uint8_t, 4>{0x00, 0x00, 0x03, 0xE8}));
  EXPECT_EQ(out.type, (std::array<uint8_t, 2>{0x00, 0x01}));
  EXPECT_EQ(TrimTrailingNuls(out.name.data(), out.name.size()), name);
}

// The outputs start as zeros, so the blanks expected here prove that the fields are copied from
// the reply even when the lookup fails.
TEST(ObjectNameTest, OnFailureTheOutputsHoldWhatTheReplyHolds) {
  RecordingShell shell;
  shell.answer = {2, {}, 0xFC};
  Outputs out = Lookup(shell, {1, 2, 3, 4});
  EXPECT_EQ(out.code, 0xFC);
  std::array<uint8_t, 48> blanks;
  blanks.fill(' ');
  EXPECT_EQ(out.name, blanks);
  EXPECT_EQ(out.id, (std::array<uint8_t, 4>{' ', ' ', ' ', ' '}));
}

// Work areas kept from one lookup to the next hand the shell the same bytes
// as new ones, after an answer that filled the reply's whole room.
TEST(ObjectNameTest, KeptWorkAreasAreAsNewForEveryLookup) {
  RecordingShell shell;
  // 54 bytes from offset 2 cover the ID, type and name fields completely, so any byte not blanked
  // after the first call would still be an X in the second.
  shell.answer = {2, std::vector<uint8_t>(54, 'X'), 0};
  ShellGateway gateway(shell);
  ObjectNameAreas areas;
  Outputs out;
  GetObjectName(gateway, areas, {1, 2, 3, 4}, out.id, out.type, out.name,
                out.code);
  std::array<uint8_t, 48> answered;
  answered.fill('X');
  EXPECT_EQ(out.name, answered);
  // This answer writes no bytes, so the second call's outputs show only what the reply area held
  // beforehand.
  shell.answer = {2, {}, 0xFC};
  GetObjectName(gateway, areas, {5, 6, 7, 8}, out.id, out.type, out.name,
                out.code);
  ASSERT_EQ(shell.requests.size(), 2u);
  for (size_t call = 0; call < 2; ++call) {
    const std::vector<uint8_t>& request = shell.requests[call];
    const std::vector<uint8_t>& reply = shell.replies_before[call];
    ASSERT_EQ(request.size(), 300u);
    ASSERT_EQ(reply.size(), 300u);
    // The IDs are 1 to 4 and then 5 to 8, which shows that the second request overwrote the first
    // one's ID bytes.
    const uint8_t first = call == 0 ? 1 : 5;
    EXPECT_EQ(std::vector<uint8_t>(request.begin(), request.begin() + 7),
              (std::vector<uint8_t>{5, 0, 0x36, first, uint8_t(first + 1),
                                    uint8_t(first + 2), uint8_t(first + 3)}));
    for (size_t i = 7; i < 300; ++i) ASSERT_EQ(request[i], ' ') << i;
    EXPECT_EQ(reply[0], 54);
    EXPECT_EQ(reply[1], 0);
    for (size_t i = 2; i < 300; ++i) ASSERT_EQ(reply[i], ' ') << call << i;
  }
  // The failed lookup's outputs are blanks, as from new areas.
  std::array<uint8_t, 48> blanks;
  blanks.fill(' ');
  EXPECT_EQ(out.name, blanks);
}

// These fields are shorter than eight bytes, so only the final byte-by-byte loop trims them.
TEST(ObjectNameTest, TrimTrailingNuls) {
  const uint8_t only_nuls[4] = {0, 0, 0, 0};
  EXPECT_EQ(TrimTrailingNuls(only_nuls, 4), "");
  const uint8_t inner_nul[5] = {'J', 0, 'O', 0, 0};
  // The length is given because a string built from the literal alone would end at the inner NUL.
  EXPECT_EQ(TrimTrailingNuls(inner_nul, 5), std::string("J\0O", 3));
  const uint8_t blanks_stay[3] = {'A', ' ', 0};
  EXPECT_EQ(TrimTrailingNuls(blanks_stay, 3), "A ");
}

// A 48-byte field whose last non-NUL byte is at every place, with an inner
// NUL and a byte with its top bit set before it: the word-wise skip keeps
// exactly the bytes up to that last one.
TEST(ObjectNameTest, TrimTrailingNulsAtEveryPlaceOfAField) {
  for (size_t kept = 0; kept <= 48; ++kept) {
    std::array<uint8_t, 48> field{};
    for (size_t i = 0; i < kept; ++i) {
      // Every third byte is NUL and the others run from 0x80 up to at most 0xAF, so they fit a
      // byte.
      field[i] = static_cast<uint8_t>(i % 3 == 1 ? 0 : 0x80 + i);
    }
    // The pattern can put a NUL in the last kept place, as for kept = 2, and the expected length
    // would then be wrong; a fixed letter prevents that.
    if (kept > 0) field[kept - 1] = 'Z';
    const std::string_view trimmed = TrimTrailingNuls(field.data(), 48);
    // For kept = 17, the skip goes from 48 to 32 to 24, and the word at 16 to 23 then loses its
    // seven padding bytes.
    EXPECT_EQ(trimmed.size(), kept) << kept;
    // The result must be a view of the field itself, even when it is empty.
    EXPECT_EQ(trimmed.data(), reinterpret_cast<const char*>(field.data()));
  }
}

}  // namespace
}  // namespace plenzor::netware
