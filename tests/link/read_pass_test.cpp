// The read pass on its own: lengths, placement after a loss, late and
// doubled replies, and which bytes a backup may rest on.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "pelk/read_pass.h"
#include "pelk/request_ledger.h"
#include "pelk/session_timers.h"

using pelk::Attribution;
using pelk::RequestLedger;
using pelk::ReadPass;
using Bytes = std::vector<unsigned char>;
using Verdict = ReadPass::Verdict;
using Plan = ReadPass::Plan;

namespace {

Bytes Random(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (unsigned char &b : bytes) b = static_cast<unsigned char>(random());
  return bytes;
}

// A device's flash and its read pointer, answering the pass's reads.
struct Device {
  Bytes flash;
  std::size_t pointer = 0;
  Bytes Read(unsigned length) {
    Bytes reply(length, 0xFF);
    for (unsigned i = 0; i < length; ++i) {
      if (pointer + i < flash.size()) reply[i] = flash[pointer + i];
    }
    pointer += length;
    return reply;
  }
};

unsigned SendNext(ReadPass &pass, std::size_t end, std::int64_t now) {
  const Plan plan = pass.Next(end, true, now);
  EXPECT_EQ(plan.kind, Plan::Kind::Read);
  pass.Sent(plan.length, now);
  return plan.length;
}

}  // namespace

TEST(ReadPass, LengthsAreHeldWhileARepliesMayStillComeAndNeverOneByte) {
  struct Case {
    unsigned blockSize;
    std::size_t imageSize;
  };
  for (const Case c : {Case{1, 5}, Case{2, 9}, Case{3, 10}, Case{16, 1}, Case{16, 17}, Case{16, 33},
                       Case{256, 1000}, Case{1020, 3000}}) {
    SCOPED_TRACE(testing::Message() << "block " << c.blockSize << ", image " << c.imageSize);
    const Bytes image = Random(c.imageSize, c.blockSize);
    Device device{image};
    RequestLedger passLedger(nullptr, nullptr);
    ReadPass pass(passLedger, ReadPass::Target::Image, c.blockSize, &image, 0);
    std::int64_t now = 0;
    std::vector<unsigned> asked;
    while (pass.Unproved() > 0 && asked.size() < 10000) {
      const Plan plan = pass.Next(image.size(), true, now);
      if (plan.kind == Plan::Kind::Wait) {
        // Tiny block sizes have too few lengths: a read waits for a hold to end.
        ASSERT_LE(c.blockSize, 3u);
        ASSERT_GT(plan.untilMs, now);
        now = plan.untilMs;
        continue;
      }
      ASSERT_EQ(plan.kind, Plan::Kind::Read);
      ASSERT_GE(plan.length, c.blockSize == 1 ? 1u : 2u);
      ASSERT_LE(plan.length, c.blockSize);
      // Held for 5 ms after its reply: no length twice within that.
      pass.Sent(plan.length, now);
      const Bytes reply = device.Read(plan.length);
      EXPECT_EQ(pass.TakeCurrent(reply.data(), plan.length, now, now + 5).verdict, Verdict::Proved);
      for (std::size_t i = asked.size(); i-- > 0 && asked.size() - i <= 4;) {
        if (c.blockSize > 4) {
          EXPECT_NE(asked[i], plan.length);
        }
      }
      asked.push_back(plan.length);
      pass.Forget(now);
      now += 1;
    }
    EXPECT_EQ(pass.Unproved(), 0u);
  }
}

TEST(ReadPass, WaitsWhenEveryUsableLengthIsHeld) {
  const Bytes image = Random(64, 1);
  RequestLedger passLedger(nullptr, nullptr);
  ReadPass pass(passLedger, ReadPass::Target::Unknown, 4, nullptr, 64);
  Device device{image};
  // Lengths 4, 3 and 2 (never 1): three reads held until 100 ms.
  for (int i = 0; i < 3; ++i) {
    const unsigned length = SendNext(pass, image.size(), 0);
    const Bytes reply = device.Read(length);
    pass.TakeCurrent(reply.data(), length, 0, 100);
  }
  const Plan plan = pass.Next(image.size(), true, 10);
  EXPECT_EQ(plan.kind, Plan::Kind::Wait);
  EXPECT_EQ(plan.untilMs, 100);
  EXPECT_EQ(pass.Next(image.size(), true, 100).kind, Plan::Kind::Read);
}

TEST(ReadPass, TheReplyAfterALossShowsWhereThePointerIs) {
  // Request lost (pointer stays) or reply lost (pointer moves): either way
  // the next reply places it, and the pass ends proved.
  for (const bool requestLost : {true, false}) {
    SCOPED_TRACE(requestLost ? "request lost" : "reply lost");
    const Bytes image = Random(200, 3);
    Device device{image};
    RequestLedger passLedger(nullptr, nullptr);
    ReadPass pass(passLedger, ReadPass::Target::Image, 16, &image, 0);
    const unsigned first = SendNext(pass, image.size(), 0);
    if (!requestLost) device.Read(first);
    pass.TimedOut(50);
    EXPECT_FALSE(pass.Certain());
    const unsigned second = SendNext(pass, image.size(), 10);
    const Bytes reply = device.Read(second);
    const ReadPass::Result result = pass.TakeCurrent(reply.data(), second, 10, 20);
    EXPECT_EQ(result.verdict, Verdict::Proved);
    EXPECT_EQ(result.at, requestLost ? 0u : first);
    EXPECT_TRUE(pass.Certain());
    EXPECT_FALSE(pass.Clean());
  }
}

// Against the image four reads lost in a row leave up to 16 places, and the next
// reply's bytes still pick one; once a late reply hinted that a request may
// have been taken twice, the places may not be all there are, and past 8
// the pass rewinds.
TEST(ReadPass, AgainstTheImageManyPlacesAreKeptUntilADoubleIsHinted) {
  for (const bool hinted : {false, true}) {
    SCOPED_TRACE(hinted ? "a late reply seen" : "loss alone");
    const Bytes image = Random(8000, 6);
    Device device{image};
    RequestLedger passLedger(nullptr, nullptr);
    ReadPass pass(passLedger, ReadPass::Target::Image, 256, &image, 0);
    std::int64_t now = 0;
    for (int lost = 0; lost < 4; ++lost) {
      const unsigned length = SendNext(pass, image.size(), now);
      // The second read's reply lost, the other requests: no other place
      // lies whole blocks from the pointer's.
      if (lost == 1) device.pointer += length;
      pass.TimedOut(now + 5000);
      if (hinted && lost == 1) {
        const Bytes late(image.begin() + static_cast<long>(device.pointer - length),
                         image.begin() + static_cast<long>(device.pointer));
        ASSERT_EQ(passLedger.Attribute(late.data(), late.size(), now + 1).attribution, Attribution::Late);
      }
      now += 10;
    }
    ASSERT_GT(pass.Places().size(), 8u);
    const Plan plan = pass.Next(image.size(), true, now);
    if (hinted) {
      EXPECT_EQ(plan.kind, Plan::Kind::Rewind);
      continue;
    }
    ASSERT_EQ(plan.kind, Plan::Kind::Read);
    pass.Sent(plan.length, now);
    const std::size_t at = device.pointer;
    const Bytes reply = device.Read(plan.length);
    const ReadPass::Result result = pass.TakeCurrent(reply.data(), plan.length, now, now + 20);
    EXPECT_EQ(result.verdict, Verdict::Proved);
    EXPECT_EQ(result.at, at);
    EXPECT_TRUE(pass.Certain());
  }
}

TEST(ReadPass, ALateReplyIsPlacedWhereItsRequestReadAndPlacesThePointer) {
  const Bytes flash = Random(64, 4);
  Device device{flash};
  RequestLedger passLedger(nullptr, nullptr);
  ReadPass pass(passLedger, ReadPass::Target::Unknown, 16, nullptr, 64);
  const unsigned length = SendNext(pass, 64, 0);
  const Bytes late = device.Read(length);  // reached the device; its reply is slow
  pass.TimedOut(500);
  EXPECT_TRUE(pass.Collected().empty());
  // The ledger finds the timed-out request by its length.
  const pelk::Attributed c = passLedger.Attribute(late.data(), late.size(), 30);
  ASSERT_EQ(c.attribution, Attribution::Late);
  ASSERT_NE(c.read, nullptr);
  const ReadPass::Result result = pass.TakeLate(*c.read, late.data(), 30, 60);
  EXPECT_EQ(result.verdict, Verdict::Extended);
  EXPECT_EQ(pass.Collected(), Bytes(flash.begin(), flash.begin() + length));
  EXPECT_TRUE(pass.Certain());
  EXPECT_EQ(pass.Lowest(), length);
  // Collected after a doubt: it needs a second look before it is a backup.
  EXPECT_EQ(pass.UnconfirmedEnd(), length);
}

TEST(ReadPass, CopiesAreKnownByLengthAndBytesAndAConflictTakesTheProofBack) {
  const Bytes image = Random(64, 5);
  Device device{image};
  // The next read is awaited (its reply timer runs) and on the wire.
  pelk::SessionTimers timers;
  timers.Arm(pelk::Timer::Reply, 100, 1);
  RequestLedger passLedger(nullptr, &timers);
  passLedger.SetBlockSize(16);
  ReadPass pass(passLedger, ReadPass::Target::Image, 16, &image, 0);
  const unsigned length = SendNext(pass, image.size(), 0);
  const Bytes reply = device.Read(length);
  pass.TakeCurrent(reply.data(), length, 0, 50);
  EXPECT_EQ(pass.Unproved(), image.size() - length);
  SendNext(pass, image.size(), 1);
  struct Case {
    const char *what;
    Bytes bytes;
    Attribution attribution;
    bool conflict;
  };
  Bytes other = reply;
  other[3] ^= 1;
  const Case cases[] = {
      {"a copy", reply, Attribution::Copy, false},
      {"same length, other bytes", other, Attribution::Stranger, true},
      {"a length nobody asked", Bytes(5, 0x11), Attribution::Stranger, false},
      {"an empty datagram", Bytes(), Attribution::Stranger, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const pelk::Attributed got = passLedger.Attribute(c.bytes.data(), c.bytes.size(), 2);
    EXPECT_EQ(got.attribution, c.attribution);
    EXPECT_EQ(got.withdraw == pelk::Attributed::Withdraw::Read, c.conflict);
  }
  // Once its length is no longer held, a copy is nobody's.
  EXPECT_EQ(passLedger.Attribute(reply.data(), reply.size(), 60).attribution, Attribution::Stranger);
  const pelk::Attributed conflict = passLedger.Attribute(other.data(), other.size(), 2);
  pass.Conflict(*conflict.read);
  EXPECT_EQ(pass.Unproved(), image.size());
  EXPECT_FALSE(pass.Clean());
}

TEST(ReadPass, ABackupRestsOnlyOnBytesReadTwiceAlike) {
  const Bytes flash = Random(96, 6);
  Device device{flash};
  RequestLedger passLedger(nullptr, nullptr);
  ReadPass pass(passLedger, ReadPass::Target::Unknown, 16, nullptr, 96);
  std::int64_t now = 0;
  // A clean stretch: at the frontier any bytes fit, so even these need a
  // second look.
  for (int i = 0; i < 3; ++i) {
    const unsigned length = SendNext(pass, 96, now);
    const Bytes reply = device.Read(length);
    EXPECT_EQ(pass.TakeCurrent(reply.data(), length, now, now + 1).verdict, Verdict::Extended);
    ++now;
  }
  const std::size_t read = pass.Collected().size();
  EXPECT_EQ(pass.UnconfirmedEnd(), read);
  EXPECT_EQ(pass.ConfirmedCount(), 0u);
  // The next pass reads the same bytes alike: confirmed.
  pass.Rewind();
  device.pointer = 0;
  while (pass.Lowest() < read) {
    const Plan plan = pass.Next(read, true, now);
    ASSERT_EQ(plan.kind, Plan::Kind::Read);
    pass.Sent(plan.length, now);
    const Bytes reply = device.Read(plan.length);
    EXPECT_EQ(pass.TakeCurrent(reply.data(), plan.length, now, now + 1).verdict, Verdict::Proved);
    ++now;
  }
  EXPECT_EQ(pass.UnconfirmedEnd(), 0u);
  EXPECT_EQ(pass.Collected(), Bytes(flash.begin(), flash.begin() + static_cast<long>(read)));
}

TEST(ReadPass, IdenticalBlocksLeaveThePointerUnsureAndNewBytesCannotBePlaced) {
  const Bytes image(64, 0xFF);
  RequestLedger passLedger(nullptr, nullptr);
  ReadPass pass(passLedger, ReadPass::Target::Image, 16, &image, 0);
  const unsigned length = SendNext(pass, image.size(), 0);
  pass.TimedOut(10);
  const unsigned next = SendNext(pass, image.size(), 1);
  const Bytes reply(next, 0xFF);
  EXPECT_EQ(pass.TakeCurrent(reply.data(), next, 1, 2).verdict, Verdict::Unresolved);
  EXPECT_EQ(pass.Places().size(), 2u);
  (void)length;

  RequestLedger readBackLedger(nullptr, nullptr);
  ReadPass readBack(readBackLedger, ReadPass::Target::Unknown, 16, nullptr, 64);
  SendNext(readBack, 64, 0);
  readBack.TimedOut(10);
  const unsigned blind = SendNext(readBack, 64, 1);
  const Bytes fresh(blind, 0x42);
  EXPECT_EQ(readBack.TakeCurrent(fresh.data(), blind, 1, 2).verdict, Verdict::Unplaced);
  EXPECT_EQ(readBack.Next(64, true, 2).kind, Plan::Kind::Rewind);
}

TEST(ReadPass, ALastSingleByteIsReadWithTheByteAfterItOnlyWhereThatIsAllowed) {
  const Bytes image = Random(17, 7);
  // 17 bytes: never 16 then 1 (the read-back may ask a whole block); with
  // the end fixed (a block is written there next), a single byte is the
  // only way.
  RequestLedger freshLedger(nullptr, nullptr);
  ReadPass fresh(freshLedger, ReadPass::Target::Unknown, 16, nullptr, 64);
  const Plan first = fresh.Next(17, true, 0);
  ASSERT_EQ(first.kind, Plan::Kind::Read);
  EXPECT_EQ(first.length, 15u);
  RequestLedger tailLedger(nullptr, nullptr);
  ReadPass tail(tailLedger, ReadPass::Target::Image, 16, &image, 0);
  tail.Sent(16, 0);
  Bytes reply(image.begin(), image.begin() + 16);
  tail.TakeCurrent(reply.data(), 16, 0, 0);
  EXPECT_EQ(tail.Next(17, true, 1).length, 2u);
  EXPECT_EQ(tail.Next(17, false, 1).length, 1u);
}

// A flash that repeats a block: after a lost whole-block read, a reply that
// fits the known bytes a block before the frontier may just as well be the
// repeated block past it. Taking it for the known place would put the
// pointer a block behind the device's, and a backup would lose the repeat.
TEST(ReadPass, ARepeatedBlockPastTheFrontierIsNotTakenForTheKnownOne) {
  const Bytes block = {0x12, 0x34, 0x56, 0x78};
  Bytes flash(16, 0xFF);
  std::copy(block.begin(), block.end(), flash.begin());
  std::copy(block.begin(), block.end(), flash.begin() + 4);
  Device device{flash};
  RequestLedger ledger(nullptr, nullptr);
  ReadPass pass(ledger, ReadPass::Target::Unknown, 4, nullptr, 16);
  pass.Sent(4, 0);
  const Bytes first = device.Read(4);
  ASSERT_EQ(pass.TakeCurrent(first.data(), 4, 0, 1).verdict, Verdict::Extended);
  // The second look: its first read of a whole block is lost on the way
  // back, so the device reads on from 4.
  pass.Rewind();
  device.pointer = 0;
  pass.Sent(4, 2);
  device.Read(4);
  pass.TimedOut(3);
  ASSERT_EQ(pass.Places(), (std::vector<std::size_t>{0, 4}));
  pass.Sent(3, 4);
  const Bytes next = device.Read(3);  // the repeat, at 4
  EXPECT_EQ(pass.TakeCurrent(next.data(), 3, 4, 5).verdict, Verdict::Unplaced);
  EXPECT_EQ(pass.Next(16, true, 5).kind, Plan::Kind::Rewind);
}

// The same repeat, where the bytes collected a block on are wrong (a stray
// datagram taken at the frontier) and wait for their second look: they are
// no evidence against that place, so a reply that fits a block back places
// nothing. Taken there, the pointer would stand a block behind the device's
// and the backup would lose a repeat (seed 15 of the misbehaving soak, run
// 44, blocks of 7).
TEST(ReadPass, BytesAwaitingTheirSecondLookRuleOutNoPlace) {
  const Bytes block = {0x12, 0x34, 0x56, 0x78};
  Bytes flash(16, 0xFF);
  for (std::size_t at : {0, 4, 8}) std::copy(block.begin(), block.end(), flash.begin() + static_cast<long>(at));
  Device device{flash};
  RequestLedger ledger(nullptr, nullptr);
  ReadPass pass(ledger, ReadPass::Target::Unknown, 4, nullptr, 16);
  for (unsigned k = 0; k < 2; ++k) {
    pass.Sent(4, k);
    const Bytes reply = device.Read(4);
    ASSERT_EQ(pass.TakeCurrent(reply.data(), 4, k, k).verdict, Verdict::Extended);
  }
  pass.Sent(3, 2);
  const Bytes stray(3, 0xA5);
  ASSERT_EQ(pass.TakeCurrent(stray.data(), 3, 2, 2).verdict, Verdict::Extended);
  // The second look loses the reply of its read at 4: the device is at 8.
  pass.Rewind();
  device.pointer = 0;
  pass.Sent(4, 3);
  const Bytes first = device.Read(4);
  ASSERT_EQ(pass.TakeCurrent(first.data(), 4, 3, 3).verdict, Verdict::Proved);
  pass.Sent(4, 4);
  device.Read(4);
  pass.TimedOut(5);
  ASSERT_EQ(pass.Places(), (std::vector<std::size_t>{4, 8}));
  pass.Sent(3, 6);
  const Bytes next = device.Read(3);  // the repeat, at 8
  EXPECT_EQ(pass.TakeCurrent(next.data(), 3, 6, 6).verdict, Verdict::Unplaced);
  EXPECT_EQ(pass.Next(16, true, 7).kind, Plan::Kind::Rewind);
  EXPECT_EQ(pass.ConfirmedCount(), 4u);
}

// A stale reply taken at the frontier: a copy of the reply read at 0,
// collected at 13 to wait for its second look. The second look loses the
// reply at 7 (unless told otherwise), so the pointer stands at 7 or 13.
struct StaleAtTheFrontier {
  Bytes flash = Random(32, 9);
  Bytes stale = Bytes(flash.begin(), flash.begin() + 5);
  Device device{flash};
  RequestLedger ledger{nullptr, nullptr};
  ReadPass pass{ledger, ReadPass::Target::Unknown, 8, nullptr, 32};

  explicit StaleAtTheFrontier(bool lostAt7 = true) {
    ledger.SetBlockSize(8);
    for (const unsigned length : {7u, 6u}) {
      pass.Sent(length, 0);
      const Bytes reply = device.Read(length);
      EXPECT_EQ(pass.TakeCurrent(reply.data(), length, 0, 1).verdict, Verdict::Extended);
    }
    pass.Sent(5, 1);
    EXPECT_EQ(pass.TakeCurrent(stale.data(), 5, 1, 2).verdict, Verdict::Extended);
    pass.Rewind();
    device.pointer = 0;
    pass.Sent(7, 3);
    const Bytes first = device.Read(7);
    EXPECT_EQ(pass.TakeCurrent(first.data(), 7, 3, 4).verdict, Verdict::Proved);
    pass.Sent(6, 4);
    const Bytes second = device.Read(6);
    if (lostAt7) {
      pass.TimedOut(5);
    } else {
      pass.TakeCurrent(second.data(), 6, 4, 5);
    }
    EXPECT_EQ(pass.Places(), lostAt7 ? (std::vector<std::size_t>{7, 13}) : (std::vector<std::size_t>{13}));
  }
};

// The copy comes again for the next read: it fits the copy's bytes at 13
// and confirms them. Then that read's own reply comes, other bytes of its
// length: one of the two was not what it seemed, and the confirmations go
// with the proof, or the copy's bytes would go into the backup (seed 136 of
// the late soak, run 230).
TEST(ReadPass, AConflictTakesBackTheSecondLooksItsReplyGave) {
  StaleAtTheFrontier f;
  const std::uint64_t id = f.pass.Sent(5, 6);
  const Bytes own = f.device.Read(5);
  ASSERT_EQ(f.pass.TakeCurrent(f.stale.data(), 5, 6, 100).verdict, Verdict::Proved);
  ASSERT_TRUE(f.pass.Confirmed(13, 18));
  const pelk::Attributed conflict = f.ledger.Attribute(own.data(), own.size(), 7);
  ASSERT_EQ(conflict.withdraw, pelk::Attributed::Withdraw::Read);
  ASSERT_EQ(conflict.read->id, id);
  f.pass.Conflict(*conflict.read);
  EXPECT_FALSE(f.pass.Confirmed(13, 18));
  EXPECT_TRUE(f.pass.Confirmed(0, 7)) << "a proof of its own stays";
}

// A late reply that fits only where bytes wait for their second look may be
// its request's copy's, read elsewhere, or a copy of the reply collected
// there: here the stale copy once more. It confirms nothing, among several
// places (seed 9 of the request-duplicate soak, run 96, where a copy's erased
// bytes confirmed erased bytes another copy had put at the edge of the old
// flash) or at its read's one place (seed 150, run 196).
TEST(ReadPass, ALateReplyThatFitsOnlyBytesAwaitingTheirSecondLookConfirmsNothing) {
  for (const bool lostAt7 : {true, false}) {
    SCOPED_TRACE(lostAt7 ? "read at 7 or 13" : "read at 13");
    StaleAtTheFrontier f(lostAt7);
    const std::uint64_t id = f.pass.Sent(5, 6);
    f.pass.TimedOut(100);
    const pelk::ReadRequest late = *f.ledger.FindRead(id);
    EXPECT_NE(f.pass.TakeLate(late, f.stale.data(), 8, 100).verdict, Verdict::Proved);
    EXPECT_FALSE(f.pass.Confirmed(13, 18));
  }
}

// A read at the frontier reached the device twice, its own reply was lost
// and its copy's, read one length further, was taken for it: the bytes
// collected at 7 are the device's from 12. With the pointer at 7 or 12
// later, a reply read at 12 fits those bytes at 7 while 12, past them, is
// open: taken at 7 it would confirm them, and the pointer would stand a
// length behind the device's (seed 142 of the request-duplicate soak, run
// 225, blocks of 5). Once a datagram came twice it confirms nothing.
TEST(ReadPass, AMatchOneLengthBehindAnOpenPlaceMayBeAShiftedCopys) {
  const Bytes flash = Random(32, 5);
  Device device{flash};
  RequestLedger ledger(nullptr, nullptr);
  ReadPass pass(ledger, ReadPass::Target::Unknown, 8, nullptr, 32);
  pass.Sent(7, 0);
  const Bytes first = device.Read(7);
  ASSERT_EQ(pass.TakeCurrent(first.data(), 7, 0, 5).verdict, Verdict::Extended);
  ASSERT_EQ(ledger.Attribute(first.data(), 7, 1).attribution, Attribution::Copy);  // doubled
  pass.Sent(5, 2);
  device.Read(5);  // its own reply is lost
  const Bytes copy = device.Read(5);
  ASSERT_EQ(pass.TakeCurrent(copy.data(), 5, 2, 3).verdict, Verdict::Extended);
  pass.Rewind();
  device.pointer = 0;
  pass.Sent(7, 10);
  const Bytes again = device.Read(7);
  ASSERT_EQ(pass.TakeCurrent(again.data(), 7, 10, 11).verdict, Verdict::Proved);
  pass.Sent(5, 12);
  device.Read(5);
  pass.TimedOut(13);
  ASSERT_EQ(pass.Places(), (std::vector<std::size_t>{7, 12}));
  pass.Sent(4, 14);
  const Bytes next = device.Read(4);
  ASSERT_TRUE(std::equal(next.begin(), next.end(), pass.Collected().begin() + 7));
  EXPECT_EQ(pass.TakeCurrent(next.data(), 4, 14, 15).verdict, Verdict::Unresolved);
  EXPECT_FALSE(pass.Confirmed(7, 11));
  EXPECT_EQ(pass.Places(), (std::vector<std::size_t>{11, 16}));
}

// An 'A' the device took twice set its pointer to 0 unseen: the read at the
// frontier reads there. The pass holds both places, so those bytes are not
// collected past what was read (seed 13 of the request-duplicate soak, run
// 201, where they were, and a second look mis-taken confirmed them).
TEST(ReadPass, AnATakenTwiceLeavesThePointerWhereItSetItToo) {
  const Bytes flash = Random(32, 3);
  Device device{flash};
  RequestLedger ledger(nullptr, nullptr);
  ReadPass pass(ledger, ReadPass::Target::Unknown, 8, nullptr, 32);
  for (int look = 0; look < 2; ++look) {
    pass.Rewind();
    device.pointer = 0;
    for (const unsigned length : {7u, 5u}) {
      pass.Sent(length, look);
      const Bytes reply = device.Read(length);
      pass.TakeCurrent(reply.data(), length, look, look);
    }
  }
  ASSERT_TRUE(pass.Confirmed(0, 12));
  pass.Sent(6, 3);
  pass.MayHaveRewound(0);
  EXPECT_EQ(pass.Places(), (std::vector<std::size_t>{0, 12}));
  device.pointer = 0;
  const Bytes fromZero = device.Read(6);
  EXPECT_NE(pass.TakeCurrent(fromZero.data(), 6, 3, 4).verdict, Verdict::Extended);
  EXPECT_EQ(pass.Collected().size(), 12u);
}

// A flash that repeats a block, replies late and doubled: a read timed out
// at 4 and, every length held, its length is asked again at the edge of
// what was read, where the device never gets the request. The old read's
// late reply comes: it fits any bytes there, so it neither places the
// pointer nor confirms anything, and the true bytes read next replace it.
TEST(ReadPass, AnOldReadsLateReplyAtTheFrontierProvesNothing) {
  Bytes flash = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x08, 0x55, 0x66, 0x77, 0x08, 0x19, 0x2A, 0x3B, 0x4C};
  flash.resize(24, 0xFF);
  Device device{flash};
  RequestLedger ledger(nullptr, nullptr);
  ReadPass pass(ledger, ReadPass::Target::Unknown, 4, nullptr, 24);
  pass.Sent(4, 0);
  Bytes reply = device.Read(4);
  ASSERT_EQ(pass.TakeCurrent(reply.data(), 4, 0, 1).verdict, Verdict::Extended);
  pass.Sent(3, 1);
  const Bytes late = device.Read(3);  // its reply is slow
  pass.TimedOut(1000);
  pass.Rewind();
  device.pointer = 0;
  // The second pass: its first reply is doubled, so copies are about.
  pass.Sent(4, 10);
  reply = device.Read(4);
  ASSERT_EQ(pass.TakeCurrent(reply.data(), 4, 10, 12).verdict, Verdict::Proved);
  ASSERT_EQ(ledger.Attribute(reply.data(), 4, 11).attribution, Attribution::Copy);
  for (const unsigned length : {2u, 4u}) {
    pass.Sent(length, 20);
    reply = device.Read(length);
    ASSERT_EQ(pass.TakeCurrent(reply.data(), length, 20, 21).verdict, Verdict::Extended);
  }
  ASSERT_EQ(pass.Collected().size(), 10u);
  pass.Sent(3, 30);  // lost on the way
  pass.TakeCurrent(late.data(), 3, 30, 31);
  EXPECT_FALSE(pass.Certain());
  EXPECT_FALSE(pass.Confirmed(0, 10) && pass.Confirmed(10, pass.Collected().size()));
  // Read again from 0: the true bytes at 10 replace the late reply's.
  pass.Rewind();
  device.pointer = 0;
  for (const unsigned length : {4u, 2u, 4u}) {
    pass.Sent(length, 40);
    reply = device.Read(length);
    pass.TakeCurrent(reply.data(), length, 40, 41);
  }
  pass.Sent(2, 50);
  reply = device.Read(2);
  if (pass.Preview(reply.data(), 2) == Verdict::Mismatch) {
    EXPECT_TRUE(pass.Overwrite(reply.data(), 2, 50, 51));
  } else {
    pass.TakeCurrent(reply.data(), 2, 50, 51);
  }
  ASSERT_GE(pass.Collected().size(), 12u);
  EXPECT_EQ(Bytes(pass.Collected().begin(), pass.Collected().begin() + 12), Bytes(flash.begin(), flash.begin() + 12));
}

// A read that reached the device twice moved its pointer unseen: the pass
// holds both places, and a reply proves nothing until it fits at one only.
// In erased ground it fits at both (the false proof a verify once took).
TEST(ReadPass, AReadTakenTwiceHoldsBothPlacesUntilAReplyFitsOne) {
  for (const std::size_t distinct : {10u, 40u}) {
    SCOPED_TRACE(std::to_string(distinct) + " distinct bytes, then erased");
    Bytes image = Random(80, 5);
    std::fill(image.begin() + static_cast<long>(distinct), image.end(), 0xFF);
    Device device{image};
    RequestLedger passLedger(nullptr, nullptr);
    ReadPass pass(passLedger, ReadPass::Target::Image, 16, &image, 0);
    const unsigned first = SendNext(pass, image.size(), 0);
    const Bytes reply = device.Read(first);
    ASSERT_EQ(pass.TakeCurrent(reply.data(), first, 1, 50).verdict, Verdict::Proved);
    device.Read(first);  // the request's copy: its reply looks like a copy of the reply
    pass.MayHaveRead(first);
    EXPECT_FALSE(pass.Certain());
    const std::size_t unproved = pass.Unproved();
    const unsigned second = SendNext(pass, image.size(), 2);
    const Bytes next = device.Read(second);
    const ReadPass::Result result = pass.TakeCurrent(next.data(), second, 3, 50);
    if (distinct == 10) {
      EXPECT_EQ(result.verdict, Verdict::Unresolved);
      EXPECT_FALSE(pass.Certain());
      EXPECT_EQ(pass.Unproved(), unproved);
    } else {
      EXPECT_EQ(result.verdict, Verdict::Proved);
      EXPECT_EQ(result.at, 2u * first);
      EXPECT_TRUE(pass.Certain());
      // Now past where a walk would stop: it must not write there.
      EXPECT_EQ(pass.Next(2 * first, false, 4).kind, Plan::Kind::Rewind);
      EXPECT_EQ(pass.Next(2 * first, true, 4).kind, Plan::Kind::End);
    }
  }
}

TEST(ReadPass, AfterAReadTakenTwiceAPlaceWhereTheBytesDifferStaysOpen) {
  // The copy of a read moved the pointer unseen, and a reply was lost: four
  // places. The next reply, read where the flash lacks a block (erased
  // there), fits two erased places of the image and differs at the true
  // one; that one must stay among the places, or a later reply is proved
  // where it was not read.
  Bytes image = Random(200, 7);
  RequestLedger passLedger(nullptr, nullptr);
  ReadPass pass(passLedger, ReadPass::Target::Image, 16, &image, 0);
  const unsigned first = SendNext(pass, image.size(), 0);
  std::fill(image.begin() + first, image.end(), 0xFF);
  Device device{image};
  const Bytes reply = device.Read(first);
  ASSERT_EQ(pass.TakeCurrent(reply.data(), first, 1, 50).verdict, Verdict::Proved);
  device.Read(first);  // the request's copy
  pass.MayHaveRead(first);
  const unsigned second = SendNext(pass, image.size(), 2);
  device.Read(second);  // its reply is lost
  pass.TimedOut(60);
  const unsigned third = SendNext(pass, image.size(), 3);
  const std::size_t at = 2 * first + second;  // where the device reads
  ASSERT_LE(third, first);
  // The image holds a block there; the flash does not.
  const Bytes block = Random(third + 16, 9);
  std::copy(block.begin(), block.end(), image.begin() + static_cast<long>(at));
  const Bytes erased = device.Read(third);
  EXPECT_EQ(pass.TakeCurrent(erased.data(), third, 4, 60).verdict, Verdict::Unresolved);
  EXPECT_TRUE(pass.Pointer().Has(at + third));
}

// A walk that must stop exactly at a block: a read lost just before it
// leaves the pointer a byte short of the block or further back, and only a
// 1-byte read could end the walk. With that length held (its late reply
// may still come), waiting for it would cost up to the ceiling and may not
// even tell the places apart: the pass rewinds at once.
TEST(ReadPass, AWalkWhoseOnlyLengthLeftIsHeldRewindsRatherThanWaits) {
  const Bytes image = Random(12, 9);
  Device device{image};
  RequestLedger passLedger(nullptr, nullptr);
  ReadPass pass(passLedger, ReadPass::Target::Image, 4, &image, 0);
  const std::size_t block = 8;
  // An earlier 1-byte read whose reply never came holds its length.
  pass.Sent(1, 0);
  pass.TimedOut(1000);
  pass.Rewind();
  const auto readTo = [&](std::int64_t now, std::int64_t holdUntil) {
    const Plan plan = pass.Next(block, false, now);
    EXPECT_EQ(plan.kind, Plan::Kind::Read);
    pass.Sent(plan.length, now);
    const Bytes reply = device.Read(plan.length);
    pass.TakeCurrent(reply.data(), plan.length, now, holdUntil);
    return plan.length;
  };
  EXPECT_EQ(readTo(1, 1000), 3u);
  EXPECT_EQ(readTo(2, 3), 2u);
  // Three bytes short of the block, length 3 held: a 2-byte read, lost.
  const Plan last = pass.Next(block, false, 3);
  ASSERT_EQ(last.kind, Plan::Kind::Read);
  ASSERT_EQ(last.length, 2u);
  pass.Sent(2, 3);
  pass.TimedOut(1000);
  ASSERT_FALSE(pass.Certain());
  EXPECT_EQ(pass.Next(block, false, 4).kind, Plan::Kind::Rewind);
  // With the pointer sure, a held length is waited for: a rewind would
  // walk back to the same place.
  ReadPass sure(passLedger, ReadPass::Target::Image, 4, &image, 0);
  sure.Sent(1, 0);
  sure.TimedOut(1000);
  sure.Rewind();
  Device again{image};
  for (unsigned length : {3u, 3u}) {
    sure.Sent(length, 1);
    const Bytes reply = again.Read(length);
    sure.TakeCurrent(reply.data(), length, 1, 2);
  }
  ASSERT_TRUE(sure.Certain());
  const Plan wait = sure.Next(7, false, 5);
  EXPECT_EQ(wait.kind, Plan::Kind::Wait);
  EXPECT_EQ(wait.untilMs, 1000);
}

// A reply lost, and the next one fits the image where the lost read began
// and differs where it was read: it may have been read there, where the
// flash would differ. Its proof, and those after it in the sweep, wait for
// that place to be proved; a later sweep that proves it lets them stand,
// one whose bytes there differ never does.
TEST(ReadPass, AProofThatRestsOnAnOpenPlaceStandsOnlyOnceThatPlaceIsProved) {
  const Bytes image = Random(64, 3);
  for (const bool flashHoldsImage : {true, false}) {
    SCOPED_TRACE(flashHoldsImage ? "the flash holds the image" : "the flash differs where the reply was read");
    RequestLedger passLedger(nullptr, nullptr);
    ReadPass pass(passLedger, ReadPass::Target::Image, 16, &image, 0);
    const unsigned lost = SendNext(pass, image.size(), 0);
    pass.TimedOut(10);
    ASSERT_EQ(pass.Places(), (std::vector<std::size_t>{0, lost}));
    // What the next read gets: the image's first bytes, read at `lost`.
    const unsigned next = SendNext(pass, image.size(), 20);
    ASSERT_LE(next, lost);
    const Bytes reply(image.begin(), image.begin() + next);
    EXPECT_EQ(pass.TakeCurrent(reply.data(), next, 21, 30).verdict, Verdict::Proved);
    EXPECT_EQ(pass.Unproved(), image.size());
    EXPECT_EQ(pass.ProvedOrPending(), next);
    // The next sweep reads at `lost` with the pointer sure.
    pass.Rewind();
    Bytes flash = image;
    if (!flashHoldsImage) std::copy(image.begin(), image.begin() + next, flash.begin() + lost);
    Device device{flash};
    device.Read(lost);
    pass.Pointer().At(lost);
    const unsigned there = SendNext(pass, image.size(), 40);
    const Bytes second = device.Read(there);
    const Verdict verdict = pass.TakeCurrent(second.data(), there, 41, 50).verdict;
    if (flashHoldsImage) {
      EXPECT_EQ(verdict, Verdict::Proved);
      EXPECT_EQ(pass.Unproved(), image.size() - next - there);
    } else {
      EXPECT_EQ(verdict, Verdict::Mismatch);
      EXPECT_EQ(pass.Unproved(), image.size());
    }
  }
}
