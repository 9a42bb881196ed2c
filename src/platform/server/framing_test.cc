/*
 * Runs tables of small buffers through the two framing checks, then writes numbers high byte first
 * and reads them back. The tables sit on the edges: an empty span, a length one past the end, and
 * a span longer than its length word claims.
 */
#include "platform/server/framing.h"

#include <gtest/gtest.h>

#include <vector>

namespace plenzor::platform {
namespace {

TEST(RequestBodyTest, LengthWordMustFitTheSpanAndHoldASubfunction) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool ok;
    size_t body_size;
  } cases[] = {
      {{}, false, 0},
      {{1}, false, 0},           // no room for the length word
      {{0, 0, 0x0F}, false, 0},  // length 0: no subfunction
      {{1, 0, 0x0F}, true, 1},
      {{2, 0, 0x0F}, false, 0},             // one byte past the span
      {{1, 0, 0x0F, 0xAA, 0xBB}, true, 1},  // a longer span is fine
      {{0xFF, 0xFF, 0x0F}, false, 0},
      {{3, 0, 0x36, 1, 2}, true, 3},
  };
  for (const Case& c : cases) {
    const auto body = RequestBody(c.bytes);
    ASSERT_EQ(body.has_value(), c.ok) << ::testing::PrintToString(c.bytes);
    if (body) {
      EXPECT_EQ(body->size(), c.body_size);
      // The body must be a view into the request just past the length word, not a copy.
      EXPECT_EQ(body->data(), c.bytes.data() + 2);
    }
  }
}

TEST(ReplyRoomTest, RoomMustFitTheSpanAndOfferWhatIsNeeded) {
  struct Case {
    std::vector<uint8_t> bytes;
    size_t needed;
    bool ok;
  } cases[] = {
      {{}, 0, false},
      {{0, 0}, 0, true},
      {{95, 0}, 95, false},  // claims room it lacks
      {{3, 0, 0, 0, 0}, 3, true},
      {{3, 0, 0, 0, 0}, 4, false},     // too small
      {{2, 0, 0, 0, 0}, 1, true},      // span may be larger
      {{0x00, 0x01, 0, 0}, 0, false},  // 256, low byte first
  };
  for (const Case& c : cases) {
    // ReplyRoom takes a writable span, and the cases are const.
    std::vector<uint8_t> bytes = c.bytes;
    const auto room = ReplyRoom(bytes, c.needed);
    ASSERT_EQ(room.has_value(), c.ok) << ::testing::PrintToString(c.bytes);
    if (room) {
      // The low byte alone is the whole room here, as each accepted case has a high byte of 0.
      EXPECT_EQ(room->size(), size_t{bytes[0]});
    }
  }
}

TEST(HighFirstTest, RoundTripsAndByteOrder) {
  uint8_t bytes[4] = {};
  WriteHighFirst32(bytes, 0x01020304);
  EXPECT_EQ(bytes[0], 0x01);
  EXPECT_EQ(bytes[3], 0x04);
  EXPECT_EQ(ReadHighFirst32(bytes), 0x01020304u);
  // With the top bit set, a sign slip while joining the bytes would show.
  WriteHighFirst32(bytes, 0xFFFFFFFE);
  EXPECT_EQ(ReadHighFirst32(bytes), 0xFFFFFFFEu);
  WriteHighFirst16(bytes, 0xABCD);
  EXPECT_EQ(bytes[0], 0xAB);
  EXPECT_EQ(bytes[1], 0xCD);
  EXPECT_EQ(ReadHighFirst16(bytes), 0xABCD);
}

}  // namespace
}  // namespace plenzor::platform
