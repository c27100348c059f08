// The owed 1-byte replies: a late one is the oldest send's, the current
// reply the last send's, and an overtaken block's reply is expected only
// within the window its delay taught.
#include <gtest/gtest.h>

#include "pelk/owed_replies.h"

using pelk::OwedReplies;

TEST(OwedReplies, ALateReplyIsTheOldestSendsAndTheCurrentOneTheLastSends) {
  OwedReplies owed;
  owed.Sent(0, true, 256);  // a block whose reply others overtake
  owed.Sent(10, false);     // the resume's 'A'
  owed.CurrentAnswered();   // the 'A''s CR: the block's is still owed
  owed.Sent(20, true, 256);  // the block again
  OwedReplies::Send send;
  ASSERT_TRUE(owed.TakeLate(400, true, &send));
  EXPECT_EQ(send.sentMs, 0);
  EXPECT_TRUE(send.block);
  EXPECT_EQ(owed.OvertakenBlockMs(), 400);
  // The block sent at 20 is the current one: nothing earlier is owed now.
  EXPECT_FALSE(owed.EarlierBlockOwed(20, 256, 600, 401));
  owed.CurrentAnswered();
  EXPECT_FALSE(owed.Any());
  EXPECT_FALSE(owed.TakeLate(402, true, &send));
}

TEST(OwedReplies, AnEarlierBlockIsOwedOnlyWithinItsWindowAndCopiesTeachNothing) {
  struct Case {
    const char *name;
    std::int64_t windowMs;
    std::int64_t nowMs;
    bool owed;
  };
  const Case cases[] = {
      {"within the window", 600, 500, true},
      {"past the window", 600, 700, false},
      {"no window taught", 0, 10, false},
  };
  // An earlier send of the same block is no other request's: either reply
  // says the block is written, and it is not waited for.
  OwedReplies same;
  same.Sent(0, true, 512);
  same.Sent(50, true, 512);
  EXPECT_FALSE(same.EarlierBlockOwed(50, 512, 600, 100));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    OwedReplies owed;
    owed.Sent(0, true, 256);
    owed.Sent(5, false);
    owed.Sent(50, true, 512);  // in flight
    EXPECT_EQ(owed.EarlierBlockOwed(50, 512, c.windowMs, c.nowMs), c.owed);
  }
  OwedReplies copies;
  copies.Sent(0, true);
  OwedReplies::Send send;
  ASSERT_TRUE(copies.TakeLate(300, false, &send));
  EXPECT_EQ(copies.OvertakenBlockMs(), 0);
  copies.Sent(400, false);
  copies.Forget(401);
  EXPECT_FALSE(copies.Any());
}
