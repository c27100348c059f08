// The request ledger on a fake clock: for each kind of request, which
// datagram is its current reply, a late one, a copy or a stranger.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelk/exchange_waits.h"
#include "pelk/read_pass.h"
#include "pelk/request_ledger.h"
#include "pelk/session_timers.h"

using pelk::Attributed;
using pelk::Attribution;
using pelk::RequestKind;
using pelk::Timer;
using Bytes = std::vector<unsigned char>;
using ReadRequestState = pelk::ReadRequest::State;

namespace {

// The ledger as the session drives it: sends leave at once, each awaited
// by its reply timer.
struct Ledger {
  pelk::ExchangeWaits waits{pelk::RttEstimator::Limits{200, 3, 2000}, 5000};
  pelk::SessionTimers timers;
  pelk::RequestLedger ledger{&waits, &timers};

  Ledger() { ledger.SetBlockSize(16); }
  void Send(RequestKind kind, std::int64_t now, std::size_t at = 0, bool leaves = true, int sends = 1) {
    ledger.ForgetTimedOut();
    ledger.Queued();
    ledger.Sent(kind, at, sends, now);
    if (leaves) ledger.Left();
    timers.Arm(Timer::Reply, now + 100, now);
  }
  void Answer(RequestKind kind, std::int64_t now) {
    ledger.Answered(kind, now);
    timers.StopExchange();
  }
  // The wait ended; the gap in which its late reply is taken follows.
  void TimeOut(std::int64_t now) {
    timers.StopExchange();
    ledger.WaitEnded();
    timers.Arm(Timer::ResendGap, now + 50, now);
  }
  Attributed Reply(const Bytes &bytes, std::int64_t now) {
    return ledger.Attribute(bytes.data(), bytes.size(), now);
  }
  // The pass's next read, sent: its length.
  unsigned SendRead(pelk::ReadPass &pass, std::size_t end, std::int64_t now) {
    const pelk::ReadPass::Plan plan = pass.Next(end, true, now);
    EXPECT_EQ(plan.kind, pelk::ReadPass::Plan::Kind::Read);
    pass.Sent(plan.length, now);
    Send(RequestKind::Read, now);
    return plan.length;
  }
};

Bytes ReplyOf(RequestKind kind) {
  switch (kind) {
    case RequestKind::Find: return {'Y'};
    case RequestKind::BlockSize: return {'Y', 0, 16};
    default: return {0x0D};
  }
}

const char *Name(RequestKind kind) {
  switch (kind) {
    case RequestKind::Find: return "Q";
    case RequestKind::Programming: return "P";
    case RequestKind::BlockSize: return "b";
    case RequestKind::Erase: return "e";
    case RequestKind::Rewind: return "A";
    case RequestKind::Write: return "B";
    case RequestKind::Read: return "g";
    case RequestKind::Restart: return "E";
    case RequestKind::Reboot: return "X";
  }
  return "?";
}

struct Expected {
  Attribution attribution;
  bool ofTimedOut = false;
};

}  // namespace

// Each control or block request: its reply while awaited, before it left,
// late in the gap after its wait, overtaken by a later request's reply, a
// second time, and a datagram of no request's shape.
TEST(RequestLedger, EachKindsRepliesAreToldCurrentLateCopyOrStranger) {
  struct Case {
    RequestKind kind;
    Expected beforeItLeft, inTheGap, overtaken, again;
  };
  const Expected current{Attribution::Current}, late{Attribution::Late},
      lateTaken{Attribution::Late, true}, copy{Attribution::Copy};
  const Case cases[] = {
      // 'Q' and 'b' are polled and sent again: an extra 'Y' is always late.
      {RequestKind::Find, late, late, late, late},
      {RequestKind::BlockSize, late, lateTaken, late, late},
      {RequestKind::Programming, late, lateTaken, late, copy},
      // A late CR never counts as the erase's: a copy would let blocks be
      // written over the old flash.
      {RequestKind::Erase, late, late, late, copy},
      {RequestKind::Rewind, late, lateTaken, late, copy},
      {RequestKind::Write, late, lateTaken, late, copy},
      {RequestKind::Restart, late, lateTaken, late, copy},
  };
  const auto expect = [](const Attributed &got, const Expected &want, const char *what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(got.attribution, want.attribution);
    EXPECT_EQ(got.ofTimedOut, want.ofTimedOut);
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(Name(c.kind));
    const Bytes reply = ReplyOf(c.kind);
    {
      Ledger l;
      l.Send(c.kind, 0);
      const Attributed got = l.Reply(reply, 5);
      expect(got, current, "current");
      EXPECT_EQ(got.kind, c.kind);
      l.Answer(c.kind, 5);
      expect(l.Reply(reply, 9), c.again, "again");
      expect(l.Reply({'Z', 'Z'}, 10), {Attribution::Stranger}, "stranger");
      expect(l.Reply({}, 11), {Attribution::Stranger}, "empty");
    }
    {
      Ledger l;
      l.Send(c.kind, 0, 0, false);
      expect(l.Reply(reply, 1), c.beforeItLeft, "before its request left");
    }
    {
      Ledger l;
      l.Send(c.kind, 0);
      // 'Q' is polled: its wait ending leaves nothing to take late.
      if (c.kind == RequestKind::Find) {
        l.timers.StopExchange();
      } else {
        l.TimeOut(100);
      }
      const Attributed got = l.Reply(reply, 120);
      expect(got, c.inTheGap, "in the gap after its wait");
      if (got.ofTimedOut) {
        EXPECT_EQ(l.ledger.TakeTimedOut().kind, c.kind);
      }
    }
    {
      Ledger l;
      l.Send(c.kind, 0, 32);
      l.TimeOut(100);
      l.Send(RequestKind::Rewind, 150);
      expect(l.Reply({0x0D}, 152), current, "the next request's reply");
      l.Answer(RequestKind::Rewind, 152);
      const Attributed got = l.Reply(reply, 400);
      expect(got, c.overtaken, "overtaken by the next request's reply");
      // A block's overtaken reply teaches how late its replies come.
      EXPECT_EQ(got.lateBlockMs, c.kind == RequestKind::Write ? 400 : -1);
    }
  }
}

// While a block's overtaken reply may still come, a 1-byte reply in the
// next block's wait is the earlier block's; an earlier send of the same
// block is no other request's, and the window is the one its delay taught.
TEST(RequestLedger, AnOvertakenBlocksReplyIsNeverTakenForALaterBlocks) {
  Ledger l;
  l.waits.Writes().Late(400);
  // A first overtaken block: its reply came 400 ms after its send.
  l.Send(RequestKind::Write, 0, 0);
  l.TimeOut(100);
  l.Send(RequestKind::Rewind, 150);
  l.Answer(RequestKind::Rewind, 152);
  ASSERT_EQ(l.Reply({0x0D}, 400).lateBlockMs, 400);
  ASSERT_EQ(l.ledger.OvertakenBlockMs(), 400);
  // The block at 16 is lost in flight; the one at 32 is awaited.
  l.Send(RequestKind::Write, 1000, 16);
  l.TimeOut(1100);
  l.Send(RequestKind::Rewind, 1150);
  l.Answer(RequestKind::Rewind, 1152);
  l.Send(RequestKind::Write, 1160, 32);
  EXPECT_EQ(l.Reply({0x0D}, 1170).attribution, Attribution::Late) << "within 1.5 x 400 ms of 16's send";
  l.Send(RequestKind::Write, 1700, 32);
  EXPECT_EQ(l.Reply({0x0D}, 1705).attribution, Attribution::Current) << "past the window";

  Ledger same;
  same.Send(RequestKind::Write, 0, 16);
  same.TimeOut(100);
  same.Send(RequestKind::Write, 150, 16);
  EXPECT_EQ(same.Reply({0x0D}, 152).attribution, Attribution::Current);
}

// Once copies were seen, a lone CR in the gap after a wait may be one of
// them: it is late, never the timed-out request's. A send whose reply has
// not come within twice the ceiling owes nothing: an extra CR is a copy.
TEST(RequestLedger, CopiesAndOldSendsChangeWhatALoneCRIs) {
  Ledger l;
  l.Send(RequestKind::Programming, 0);
  l.Answer(RequestKind::Programming, 5);
  const Attributed copy = l.Reply({0x0D}, 35);
  EXPECT_EQ(copy.attribution, Attribution::Copy);
  EXPECT_TRUE(copy.firstCopy);
  EXPECT_EQ(copy.copyDelayMs, 30);
  EXPECT_TRUE(l.ledger.CopiesAbout());
  l.Send(RequestKind::Rewind, 100);
  l.TimeOut(200);
  const Attributed inGap = l.Reply({0x0D}, 220);
  EXPECT_EQ(inGap.attribution, Attribution::Late);
  EXPECT_FALSE(inGap.ofTimedOut);

  Ledger old;
  old.Send(RequestKind::Rewind, 0);
  old.timers.StopExchange();  // its wait ended, no gap
  EXPECT_EQ(old.Reply({0x0D}, 3999).attribution, Attribution::Late);
  old.Send(RequestKind::Rewind, 5000);
  old.timers.StopExchange();
  EXPECT_EQ(old.Reply({0x0D}, 9001).attribution, Attribution::Copy);
}

// A CR more than asked for after an 'A', copied or late, may be the reply
// to that 'A' taken twice, which set the pointer again unseen (seed 13 of
// the request-duplicate soak, run 201): until a copy of it can no longer
// answer; not before any 'A'.
TEST(RequestLedger, AnExtraCRAfterAnAMayBeTheAsTakenTwice) {
  Ledger l;
  l.Send(RequestKind::Programming, 0);
  l.Answer(RequestKind::Programming, 5);
  EXPECT_FALSE(l.Reply({0x0D}, 10).mayHaveRewound) << "no 'A' yet";
  l.Send(RequestKind::Rewind, 100);
  l.Answer(RequestKind::Rewind, 105);
  const Attributed copy = l.Reply({0x0D}, 160);
  EXPECT_EQ(copy.attribution, Attribution::Copy);
  EXPECT_TRUE(copy.mayHaveRewound);
  EXPECT_FALSE(copy.mayHaveWritten);
  l.Send(RequestKind::Rewind, 400);
  l.timers.StopExchange();  // its wait ended, no gap: a send owed
  const Attributed late = l.Reply({0x0D}, 500);
  EXPECT_EQ(late.attribution, Attribution::Late);
  EXPECT_TRUE(late.mayHaveRewound);
  EXPECT_FALSE(l.Reply({0x0D}, 400 + l.waits.GiveUpAfterMs() + 1).mayHaveRewound);
}

// Reads are told by their length: the awaited one, one whose bytes do not
// fit where the pass stands (held until the wait ends), a timed-out one
// that a later read overtook, a copy while its length is held, other bytes
// of an answered length (its proof withdrawn) and a read-sized datagram no
// read asked for (recent proofs withdrawn).
TEST(RequestLedger, ReadRepliesAreToldByLengthAndBytes) {
  Bytes image(64);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i * 7 + 1);
  Ledger l;
  pelk::ReadPass pass(l.ledger, pelk::ReadPass::Target::Image, 16, &image, 0);
  const auto send = [&](std::int64_t now) {
    const pelk::ReadPass::Plan plan = pass.Next(image.size(), true, now);
    EXPECT_EQ(plan.kind, pelk::ReadPass::Plan::Kind::Read);
    pass.Sent(plan.length, now);
    l.Send(RequestKind::Read, now);
    return plan.length;
  };
  const unsigned first = send(0);
  const Bytes firstReply(image.begin(), image.begin() + first);
  // Bytes that do not fit at 0: held, not taken.
  Bytes misfit = firstReply;
  misfit[0] ^= 0xFF;
  EXPECT_EQ(l.Reply(misfit, 2).attribution, Attribution::Held);
  EXPECT_EQ(l.ledger.Held(), misfit);
  // One that fits behind it may be the reply to the request's copy, read
  // behind the true one: it proves nothing, and the device may have read
  // its length unseen.
  const Attributed behind = l.Reply(firstReply, 3);
  EXPECT_EQ(behind.attribution, Attribution::Stranger);
  EXPECT_EQ(behind.mayHaveRead, first);
  // Without a misfit before it, it is the read's own.
  l.ledger.Held().clear();
  const Attributed current = l.Reply(firstReply, 3);
  ASSERT_EQ(current.attribution, Attribution::Current);
  ASSERT_NE(current.read, nullptr);
  EXPECT_EQ(current.read->length, first);
  pass.TakeCurrent(firstReply.data(), first, 3, 50);
  l.Answer(RequestKind::Read, 3);

  // The second read times out; the third one's reply comes first, then
  // the second's.
  const unsigned second = send(4);
  pass.TimedOut(2000);
  l.timers.StopExchange();
  const unsigned third = send(10);
  const Bytes thirdReply(image.begin() + first + second, image.begin() + first + second + third);
  EXPECT_EQ(l.Reply(thirdReply, 12).attribution, Attribution::Current);
  pass.TakeCurrent(thirdReply.data(), third, 12, 60);
  l.Answer(RequestKind::Read, 12);
  const Bytes secondReply(image.begin() + first, image.begin() + first + second);
  const Attributed overtaken = l.Reply(secondReply, 30);
  EXPECT_EQ(overtaken.attribution, Attribution::Late);
  ASSERT_NE(overtaken.read, nullptr);
  EXPECT_EQ(overtaken.read->length, second);

  const Attributed again = l.Reply(firstReply, 20);
  EXPECT_EQ(again.attribution, Attribution::Copy);
  EXPECT_EQ(again.copyDelayMs, 17);
  // A copy, or the reply to the read reaching the device twice: the device
  // may have read its length unseen. So may it for every read-sized datagram
  // no read awaited explains.
  EXPECT_EQ(again.mayHaveRead, first);
  EXPECT_EQ(current.mayHaveRead, 0u);
  const Attributed unheld = l.Reply(firstReply, 50);
  EXPECT_EQ(unheld.attribution, Attribution::Stranger) << "its length no longer held";
  EXPECT_EQ(unheld.mayHaveRead, first);
  Bytes other = thirdReply;
  other[1] ^= 1;
  const Attributed conflict = l.Reply(other, 40);
  EXPECT_EQ(conflict.attribution, Attribution::Stranger);
  EXPECT_EQ(conflict.withdraw, Attributed::Withdraw::Read);
  EXPECT_EQ(conflict.mayHaveRead, third);
  const std::size_t unasked = first == 5 || second == 5 || third == 5 ? 6 : 5;
  const Attributed stranger = l.Reply(Bytes(unasked, 0x11), 41);
  EXPECT_EQ(stranger.withdraw, Attributed::Withdraw::Recent);
  EXPECT_EQ(stranger.mayHaveRead, 0u) << "no read asked its length";
  const Attributed tooLong = l.Reply(Bytes(17, 0x11), 42);
  EXPECT_EQ(tooLong.withdraw, Attributed::Withdraw::None) << "longer than a block";
  EXPECT_EQ(tooLong.mayHaveRead, 0u);
}

// The read pass asks every length's use at once; each answer, and the time
// it says a length comes free, must be LengthFree's own, whichever read of
// a length comes first in the ledger.
TEST(RequestLedger, LengthsInUseAnswersAsLengthFreeDoes) {
  Ledger l;
  l.ledger.NewPass(nullptr);
  struct Read {
    unsigned length;
    ReadRequestState state;
    std::int64_t heldUntilMs;
  };
  const std::vector<Read> reads = {
      {7, ReadRequestState::Answered, 40},  {7, ReadRequestState::Outstanding, 0},
      {9, ReadRequestState::TimedOut, 90},  {9, ReadRequestState::Answered, 30},
      {12, ReadRequestState::Outstanding, 0}, {12, ReadRequestState::TimedOut, 200},
      {3, ReadRequestState::Answered, 10},
  };
  for (const Read &r : reads) {
    pelk::ReadRequest *read = l.ledger.FindRead(l.ledger.SentRead(r.length, {0}, 0));
    ASSERT_NE(read, nullptr);
    read->state = r.state;
    read->heldUntilMs = r.heldUntilMs;
  }
  for (const std::int64_t now : {0, 20, 35, 50, 100, 250}) {
    const pelk::RequestLedger::LengthUse lengths = l.ledger.LengthsInUse(now);
    for (unsigned length = 0; length <= 16; ++length) {
      std::int64_t expectedAt = 1000, at = 1000;
      EXPECT_EQ(lengths.Free(length, &at), l.ledger.LengthFree(length, now, &expectedAt))
          << "length " << length << " at " << now;
      EXPECT_EQ(at, expectedAt) << "length " << length << " at " << now;
    }
  }
}

// Once an 'A' was answered, a read sent before it whose reply did not come
// was lost (the device answers in order): its length is free at once, and
// a new read of that length is shadowed by no late reply of it. Answered
// reads keep their holds: their copies are another matter.
TEST(RequestLedger, ReadsUnansweredBeforeAnAnsweredAFreeTheirLengths) {
  Ledger l;
  l.ledger.NewPass(nullptr);
  const auto sent = [&](unsigned length, ReadRequestState state, std::int64_t heldUntilMs) {
    pelk::ReadRequest *read = l.ledger.FindRead(l.ledger.SentRead(length, {0}, 0));
    read->state = state;
    read->heldUntilMs = heldUntilMs;
  };
  sent(9, ReadRequestState::TimedOut, 1000);
  sent(8, ReadRequestState::TimedOut, 1000);
  sent(8, ReadRequestState::TimedOut, 1000);  // the first 8 forgotten: a shadow
  sent(7, ReadRequestState::Answered, 1000);
  std::int64_t at = 0;
  EXPECT_FALSE(l.ledger.LengthFree(9, 100, &at));
  l.ledger.UnansweredWereLost(100);
  EXPECT_TRUE(l.ledger.LengthFree(9, 100, &at));
  EXPECT_TRUE(l.ledger.LengthFree(8, 100, &at));
  EXPECT_FALSE(l.ledger.LengthFree(7, 100, &at));
  const pelk::ReadRequest *again = l.ledger.FindRead(l.ledger.SentRead(8, {0}, 101));
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->shadows.empty());
}

// Reads are found by id however many an ask of the same length took out of
// the middle of the ledger, and the ones taken out are not found.
TEST(RequestLedger, FindsReadsByIdAfterOthersLeftTheMiddle) {
  Ledger l;
  l.ledger.NewPass(nullptr);
  std::vector<std::uint64_t> ids;
  for (const unsigned length : {4u, 9u, 5u, 9u, 6u, 9u, 7u}) {
    ids.push_back(l.ledger.SentRead(length, {0}, 0));
    if (length == 9) l.ledger.FindRead(ids.back())->state = ReadRequestState::Answered;
  }
  const std::uint64_t again = l.ledger.SentRead(9, {0}, 1);  // the answered 9s leave
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const pelk::ReadRequest *read = l.ledger.FindRead(ids[i]);
    if (i == 1 || i == 3 || i == 5) {
      EXPECT_EQ(read, nullptr) << "read " << i;
    } else {
      ASSERT_NE(read, nullptr) << "read " << i;
      EXPECT_EQ(read->id, ids[i]);
    }
  }
  ASSERT_NE(l.ledger.FindRead(again), nullptr);
  EXPECT_EQ(l.ledger.FindRead(again)->length, 9u);
  EXPECT_EQ(l.ledger.FindRead(again + 1), nullptr);
  EXPECT_EQ(l.ledger.FindRead(0), nullptr);
}

// Reads given up by an 'A' are answered before it (the device answers in
// order): their replies then are late but expected, no sign of copies.
// One that comes only after the 'A' was answered came after a later reply,
// and is one; so is a copy.
// Lateness alone is no sign that a datagram came twice, which the verify
// waits out: a timed-out read's late reply hints at doubles, a copy shows one.
TEST(RequestLedger, ALateReplyIsNoSignThatADatagramCameTwice) {
  Bytes image(64);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i * 7 + 1);
  Ledger l;
  pelk::ReadPass pass(l.ledger, pelk::ReadPass::Target::Image, 16, &image, 0);
  const unsigned length = l.SendRead(pass, image.size(), 0);
  pass.TimedOut(2000);
  l.timers.StopExchange();
  const Bytes reply(image.begin(), image.begin() + length);
  EXPECT_FALSE(l.ledger.ReadsAnsweredLate());
  EXPECT_EQ(l.Reply(reply, 300).attribution, Attribution::Late);
  EXPECT_TRUE(l.ledger.DoublesHinted());
  EXPECT_TRUE(l.ledger.ReadsAnsweredLate());
  EXPECT_FALSE(l.ledger.TwiceSeen());
  l.Send(RequestKind::Programming, 400);
  l.Answer(RequestKind::Programming, 405);
  EXPECT_EQ(l.Reply({0x0D}, 435).attribution, Attribution::Copy);
  EXPECT_TRUE(l.ledger.TwiceSeen());
}

// Replies that queue behind each other (many devices, a loaded host) come
// after their waits: a CR after later ones were answered. It is a sign that
// a datagram came twice only where it may be the reply to a copy of an 'e'
// or 'B' whose own reply was lost; a request sent again whose resend was
// answered, or an 'A' given up, explain it.
TEST(RequestLedger, ALateCRIsASignOfDoublesOnlyAfterAChangeNothingElseAnswered) {
  struct Case {
    const char *name;
    RequestKind kind;
    bool resent;  // sent again and that send answered; else given up for an 'A'
    bool twice;
  };
  const Case cases[] = {
      {"'A' sent again", RequestKind::Rewind, true, false},
      {"'A' given up", RequestKind::Rewind, false, false},
      {"'B' sent again", RequestKind::Write, true, false},
      {"'e' sent again", RequestKind::Erase, true, false},
      {"'B' given up", RequestKind::Write, false, true},
      {"'e' given up", RequestKind::Erase, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Ledger l;
    l.Send(c.kind, 0, 16);
    l.TimeOut(100);
    if (c.resent) {
      l.Send(c.kind, 150, 16, true, 2);
      ASSERT_EQ(l.Reply({0x0D}, 152).attribution, Attribution::Current);
      l.Answer(c.kind, 152);
    } else {
      l.Send(RequestKind::Rewind, 150);
      ASSERT_EQ(l.Reply({0x0D}, 152).attribution, Attribution::Current);
      l.Answer(RequestKind::Rewind, 152);
      if (c.kind == RequestKind::Rewind) {
        // A new 'A' begins; its quiet period runs when the old one's CR comes.
        l.ledger.ForgetTimedOut();
        l.timers.Arm(Timer::Quiet, 200, 160);
      }
    }
    const Attributed late = l.Reply({0x0D}, 170);
    EXPECT_EQ(late.attribution, Attribution::Late);
    EXPECT_EQ(l.ledger.TwiceSeen(), c.twice);
    EXPECT_TRUE(l.ledger.DoublesHinted());
  }
  // A CR that no owed send explains is a copy, whatever came before.
  Ledger l;
  l.Send(RequestKind::Rewind, 0);
  l.TimeOut(100);
  l.Send(RequestKind::Rewind, 150, 0, true, 2);
  l.Answer(RequestKind::Rewind, 152);
  EXPECT_EQ(l.Reply({0x0D}, 160).attribution, Attribution::Late);
  EXPECT_EQ(l.Reply({0x0D}, 170).attribution, Attribution::Copy);
  EXPECT_TRUE(l.ledger.TwiceSeen());
}

TEST(RequestLedger, RepliesOfReadsGivenUpBeforeTheirAAreNoSignOfCopies) {
  Bytes image(64);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i * 7 + 1);
  Ledger l;
  pelk::ReadPass pass(l.ledger, pelk::ReadPass::Target::Image, 16, &image, 0);
  std::vector<Bytes> replies;
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    const pelk::ReadPass::Plan plan = pass.Next(image.size(), true, 0);
    ASSERT_EQ(plan.kind, pelk::ReadPass::Plan::Kind::Read);
    pass.Sent(plan.length, 0);
    l.Send(RequestKind::Read, 0);
    replies.emplace_back(image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at + plan.length));
    at += plan.length;
  }
  pass.GiveUp(1000);
  l.Send(RequestKind::Rewind, 1);
  EXPECT_EQ(l.Reply(replies[0], 2).attribution, Attribution::Late);
  EXPECT_FALSE(l.ledger.DoublesHinted());
  EXPECT_FALSE(l.ledger.ReadsAnsweredLate()) << "expected, not late";
  EXPECT_EQ(l.Reply(ReplyOf(RequestKind::Rewind), 3).attribution, Attribution::Current);
  l.Answer(RequestKind::Rewind, 3);
  EXPECT_EQ(l.Reply(replies[1], 4).attribution, Attribution::Late);
  EXPECT_TRUE(l.ledger.DoublesHinted()) << "after the 'A''s reply";
}

// The guard after a difference is the waits' as they stand: one slow write
// before it is forgotten as the writes' wait forgets it. (Kept at its
// first value, it made every later 1-byte request of a run wait 1.9 s.)
TEST(RequestLedger, TheGuardAfterADifferenceForgetsASlowWrite) {
  Ledger l;
  EXPECT_EQ(l.ledger.GuardMs(), 0);
  EXPECT_FALSE(l.ledger.CopiesAbout());
  for (int i = 0; i < 20; ++i) l.waits.Writes().Sample(2);
  l.waits.Writes().Late(1400);
  l.ledger.GuardAfterDifference();
  EXPECT_TRUE(l.ledger.CopiesAbout());
  const std::int64_t first = l.ledger.GuardMs();
  EXPECT_GE(first, 1400);
  for (int i = 0; i < 64; ++i) l.waits.Writes().Sample(2);
  EXPECT_LE(l.ledger.GuardMs(), first / 2);
  EXPECT_GE(l.ledger.GuardMs(), 100) << "a copy assumed 100 ms late";
}

// A copy of a read reply teaches how late copies come, and so how long
// answered reads hold their lengths; one of erased bytes, which a later
// read of that length brings as well, teaches nothing. (Learnt, such
// delays grew on themselves: seed 54 of the request-duplicate soak, run
// 82, went a few reads per 4 s and did not end within ten minutes.)
TEST(RequestLedger, OnlyACopyOfBytesNotAllAlikeTeachesTheCopyDelay) {
  for (const bool erased : {false, true}) {
    SCOPED_TRACE(erased ? "erased bytes" : "programmed bytes");
    Bytes image(64, 0xFF);
    if (!erased) {
      for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    Ledger l;
    pelk::ReadPass pass(l.ledger, pelk::ReadPass::Target::Image, 16, &image, 0);
    const unsigned length = l.SendRead(pass, image.size(), 0);
    const Bytes reply(image.begin(), image.begin() + length);
    ASSERT_EQ(l.Reply(reply, 2).attribution, Attribution::Current);
    pass.TakeCurrent(reply.data(), length, 2, 500);
    l.Answer(RequestKind::Read, 2);
    EXPECT_EQ(l.Reply(reply, 302).attribution, Attribution::Copy);
    EXPECT_TRUE(l.ledger.CopiesSeen());
    EXPECT_EQ(l.ledger.CopyDelayMs(), erased ? 0 : 300);
  }
}
