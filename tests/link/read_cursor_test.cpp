// Placing read replies without addresses: neighbouring lengths differ, and
// after a lost reply the next reply's bytes show where the pointer stands.
#include <gtest/gtest.h>

#include <vector>

#include "pelk/read_cursor.h"

using pelk::ReadCursor;
using Verdict = ReadCursor::Verdict;

namespace {

// A step of 7 takes 256 positions to repeat a value, so in the 64-byte flashes below each byte
// differs and a reply fits one place only.
std::vector<unsigned char> Counting(std::size_t size) {
  std::vector<unsigned char> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
  return bytes;
}

}  // namespace

TEST(ReadCursor, NeighbouringLengthsDifferAndEveryReplyIsPlaced) {
  for (unsigned blockSize : {2u, 3u, 4u, 16u, 256u, 1020u}) {
    for (std::size_t end : {std::size_t{1}, std::size_t{5}, std::size_t{blockSize + 1},
                            std::size_t{3 * blockSize + 2}, std::size_t{1000}}) {
      SCOPED_TRACE(std::to_string(blockSize) + " to " + std::to_string(end));
      const std::vector<unsigned char> flash = Counting(end);
      ReadCursor cursor(blockSize);
      unsigned previous = 0;
      std::size_t at = 0;
      while (at < end) {
        const unsigned length = cursor.PlanLength(end);
        ASSERT_GE(length, 1u);
        ASSERT_LE(length, blockSize);
        ASSERT_LE(at + length, end);
        // Near the end the rest may leave no other choice.
        if (blockSize >= 2 && end - at > blockSize) {
          EXPECT_NE(length, previous);
        }
        if (blockSize >= 4 && end - at > blockSize + 2) {
          EXPECT_NE(end - at - length, 1u);
        }
        // OnReply is given no reply length: it relies on the one passed to Sent, so Sent has to
        // come first.
        cursor.Sent(length);
        const ReadCursor::Result r = cursor.OnReply(flash.data() + at, flash.data(), flash.size());
        EXPECT_EQ(r.verdict, Verdict::Matched);
        EXPECT_EQ(r.at, at);
        at += length;
        previous = length;
      }
      // At the end nothing is left to ask for, which a length of 0 says.
      EXPECT_EQ(cursor.PlanLength(end), 0u);
    }
  }
}

TEST(ReadCursor, TheReplyAfterALossShowsWhereThePointerIs) {
  const std::vector<unsigned char> flash = Counting(64);
  for (bool requestLost : {true, false}) {
    ReadCursor cursor(16);
    cursor.Sent(cursor.PlanLength(64));  // 16 bytes at 0: no reply
    cursor.NoReply();
    EXPECT_FALSE(cursor.Certain());
    EXPECT_EQ(cursor.LateLength(), 16u);
    const unsigned length = cursor.PlanLength(64);
    // The 16-byte reply may still come late, so the next read asks for 15 and the two can be told
    // apart by length.
    EXPECT_EQ(length, 15u);
    cursor.Sent(length);
    // A lost request leaves the device's pointer at 0, a lost reply leaves it at 16; the bytes
    // that come back decide between the two.
    const std::size_t read = requestLost ? 0 : 16;
    const ReadCursor::Result r = cursor.OnReply(flash.data() + read, flash.data(), flash.size());
    EXPECT_EQ(r.verdict, Verdict::Matched);
    EXPECT_EQ(r.at, read);
    EXPECT_TRUE(cursor.Certain());
    EXPECT_EQ(cursor.Lowest(), read + 15);
  }
}

TEST(ReadCursor, IdenticalBlocksLeaveThePointerUnsure) {
  const std::vector<unsigned char> flash(64, 0xFF);
  ReadCursor cursor(16);
  cursor.Sent(cursor.PlanLength(64));
  cursor.NoReply();
  cursor.Sent(cursor.PlanLength(64));
  // Places 0 and 16 both hold 0xFF, so the reply fits either and settles nothing.
  EXPECT_EQ(cursor.OnReply(flash.data(), flash.data(), flash.size()).verdict, Verdict::Unresolved);
  EXPECT_FALSE(cursor.Certain());
  // A reply that fits no place the pointer may be: lost.
  std::vector<unsigned char> other(14, 0x00);
  cursor.Sent(cursor.PlanLength(64));
  EXPECT_EQ(cursor.OnReply(other.data(), flash.data(), flash.size()).verdict, Verdict::Unplaced);
  EXPECT_TRUE(cursor.Lost());
  cursor.Rewind();
  EXPECT_TRUE(cursor.Certain());
  EXPECT_EQ(cursor.Lowest(), 0u);
}

TEST(ReadCursor, PastTheKnownBytesOnlyASurePointerExtends) {
  const std::vector<unsigned char> flash = Counting(64);
  ReadCursor cursor(16);
  cursor.Sent(16);
  // Only 8 of the 16 bytes are known, but the pointer is surely at 0, so the rest can be added as
  // new.
  ReadCursor::Result r = cursor.OnReply(flash.data(), flash.data(), 8);
  EXPECT_EQ(r.verdict, Verdict::Extended);
  cursor.Sent(15);
  cursor.NoReply();
  cursor.Sent(14);
  // After the silence the pointer is at 16 or 31, and only the first 16 bytes are known. Neither
  // place can be compared, so even the right bytes for 31 stay unplaced.
  r = cursor.OnReply(flash.data() + 31, flash.data(), 16);
  EXPECT_EQ(r.verdict, Verdict::Unplaced);
}
