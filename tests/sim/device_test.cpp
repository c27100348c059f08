#include "device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>

#include "snmp_agent.h"
#include "snmp_request.h"

namespace pelk::sim {
namespace {

using Bytes = std::vector<unsigned char>;
// The reply to P, e, A, B and E when they are carried out; Q is answered with kY instead.
const Bytes kCR = {0x0D};
const Bytes kY = {'Y'};

Bytes Frame(const std::string &s) { return Bytes(s.begin(), s.end()); }

// The length goes in as two bytes, high byte first: 0x0102 becomes 01 02. It is separate from the
// size of data, so that tests can build frames whose length does not match their content.
Bytes BlockFrame(char command, unsigned n, const Bytes &data = {}) {
  Bytes f = {static_cast<unsigned char>(command), static_cast<unsigned char>(n >> 8),
             static_cast<unsigned char>(n & 0xFF), 'F'};
  for (unsigned char c : data) f.push_back(c);
  return f;
}

// A device whose boot-loader is in programming mode at t = 1000 ms.
class DeviceTest : public ::testing::Test {
 protected:
  // Shrinks a flash of default size to 64 bytes, so tests can reach its end; another size set by
  // the test is kept. An ASSERT that fails in here ends only Make, not the test that called it.
  void Make(DeviceConfig config = {}, std::vector<std::string> faults = {}, unsigned seed = 1) {
    config.flashSize = config.flashSize == kDefaultFlashSize ? 64 : config.flashSize;
    FaultPlan plan(seed);
    for (const std::string &fault : faults) {
      Fault f;
      std::string error;
      ASSERT_TRUE(ParseFault(fault, &f, &error)) << error;
      plan.Add(f);
    }
    device_ = std::make_unique<Device>(config, plan);
    Boot();
    // This P is already an answered request: a fault for "*" counts it as the first, and a fault
    // that drops or doubles it would fail here.
    ASSERT_EQ(Reply(Frame("P")), kCR);
  }
  // The reboot request goes to the application's port at time 0. The boot time must be over by
  // 1000, when Make sends P.
  void Boot() {
    device_->Handle(Port::Application, reinterpret_cast<const unsigned char *>("X"), 1, 0);
  }
  // Without a time, requests all arrive at 1000, the same moment for the device.
  Response Send(const Bytes &req, std::int64_t now = 1000) {
    return device_->Handle(Port::Bootloader, req.data(), req.size(), now);
  }
  // The single reply to req; empty (and a failure) when there is not exactly one.
  Bytes Reply(const Bytes &req) {
    const Response r = Send(req);
    EXPECT_EQ(r.sends.size(), 1u) << r.logLine;
    return r.sends.size() == 1 ? r.sends[0].bytes : Bytes();
  }

  // The delay of each reply to n Q requests, -1 where none went out; each
  // request arrives when the one before it was answered.
  std::vector<int> QDelays(int n, std::int64_t *now) {
    std::vector<int> delays;
    for (int i = 0; i < n; ++i) {
      const Response r = Send(Frame("Q"), *now);
      delays.push_back(r.sends.empty() ? -1 : r.sends[0].delayMs);
      *now += 1 + std::max(0, delays.back());
    }
    return delays;
  }

  // Requests at their times, each with its one reply's delay and log line.
  struct TimedStep {
    std::int64_t at;
    Bytes request;
    int delayMs;
    const char *log;
  };
  void ExpectSteps(const std::vector<TimedStep> &steps) {
    for (const TimedStep &step : steps) {
      const Response r = Send(step.request, step.at);
      EXPECT_EQ(r.logLine, step.log);
      ASSERT_EQ(r.sends.size(), 1u) << step.log;
      EXPECT_EQ(r.sends[0].delayMs, step.delayMs) << step.log;
    }
  }

  std::unique_ptr<Device> device_;
};

TEST_F(DeviceTest, BootLoaderAnswersOnlyAfterRebootAndBootTime) {
  DeviceConfig config;
  config.bootTimeMs = 100;
  // Built without Make, which would already have rebooted it; here the application is still
  // running, so the first Q gets no answer.
  device_ = std::make_unique<Device>(config, FaultPlan());
  EXPECT_TRUE(Send(Frame("Q"), 0).sends.empty());
  const Response reboot = device_->Handle(Port::Application,
                                          reinterpret_cast<const unsigned char *>("X"), 1, 500);
  EXPECT_EQ(reboot.logLine, "X len=1");
  EXPECT_TRUE(reboot.sends.empty());
  // Rebooted at 500 with 100 ms of boot time: at 599 the boot-loader is still silent, at exactly
  // 600 it answers.
  const Response early = Send(Frame("Q"), 599);
  EXPECT_TRUE(early.sends.empty());
  EXPECT_EQ(early.logLine, "Q len=1 -- ignored: boot-loader not running");
  const Response found = Send(Frame("Q"), 600);
  ASSERT_EQ(found.sends.size(), 1u);
  EXPECT_EQ(found.sends[0].bytes, kY);
  EXPECT_FALSE(found.sends[0].fromForeign);
}

TEST_F(DeviceTest, FlashCommandsWaitForProgrammingMode) {
  // Make would send P, and this test needs the boot-loader before P.
  device_ = std::make_unique<Device>(DeviceConfig{}, FaultPlan());
  Boot();
  for (const Bytes &req : {Frame("b"), Frame("e"), Bytes{'A', 0, 0}, BlockFrame('g', 4)}) {
    const Response r = Send(req);
    EXPECT_TRUE(r.sends.empty()) << r.logLine;
    EXPECT_NE(r.logLine.find("refused: not in programming mode"), std::string::npos);
  }
  // Q is answered even outside programming mode; P then opens the way for the flash commands,
  // shown by e.
  EXPECT_EQ(Reply(Frame("Q")), kY);
  EXPECT_EQ(Reply(Frame("P")), kCR);
  EXPECT_EQ(Reply(Frame("e")), kCR);
}

TEST_F(DeviceTest, WritesAndReadsBlocksFromThePointerThenRestarts) {
  DeviceConfig config;
  // Two different bytes show the order on the wire: the reply to b is 'Y', then 0x01, then 0x02.
  config.blockSize = 0x0102;
  Make(config);
  EXPECT_EQ(Reply(Frame("b")), (Bytes{'Y', 0x01, 0x02}));
  EXPECT_EQ(Reply(Frame("e")), kCR);
  EXPECT_EQ(Reply(Bytes{'A', 0, 0}), kCR);
  const Response first = Send(BlockFrame('B', 3, {1, 2, 3}));
  EXPECT_EQ(first.logLine, "B len=7 n=3 at=0x0000");
  ASSERT_EQ(first.sends.size(), 1u);
  EXPECT_EQ(first.sends[0].bytes, kCR);
  // No new address is sent between the blocks: the first moved the pointer from 0 to 3, this one
  // moves it on to 5.
  EXPECT_EQ(Reply(BlockFrame('B', 2, {4, 5})), kCR);
  EXPECT_EQ(device_->Pointer(), 5u);

  EXPECT_EQ(Reply(Bytes{'A', 0, 0}), kCR);
  // Reading moves the pointer as well: this takes bytes 0 to 3, so the next g starts at 4 and gets
  // the last written byte, 5, and three erased ones.
  EXPECT_EQ(Send(BlockFrame('g', 4)).logLine, "g len=4 n=4 at=0x0000");
  EXPECT_EQ(Reply(BlockFrame('g', 4)), (Bytes{5, 0xFF, 0xFF, 0xFF}));

  const Response restart = Send(Frame("E"));
  EXPECT_TRUE(restart.saveFlash);
  ASSERT_EQ(restart.sends.size(), 1u);
  EXPECT_EQ(restart.sends[0].bytes, kCR);
  // With the default start time the application runs again at the same moment E is answered, so
  // the boot-loader's port falls silent at once.
  EXPECT_EQ(device_->StateAt(1000), Device::State::Application);
  EXPECT_TRUE(Send(Frame("Q")).sends.empty());
}

TEST_F(DeviceTest, ReadsPastTheEndGiveErasedBytes) {
  DeviceConfig config;
  config.seek = Seek::On;
  Make(config);  // 64-byte flash
  Reply(Bytes{'A', 0, 60});
  EXPECT_EQ(Reply(BlockFrame('g', 6)), Bytes(6, 0xFF));
  Reply(Bytes{'A', 0, 62});
  const Response w = Send(BlockFrame('B', 4, {0, 0, 0, 0}));
  EXPECT_EQ(w.logLine, "B len=8 n=4 at=0x003E -- write past the end of flash dropped");
  EXPECT_EQ(device_->Flash().Read(60, 4), (Bytes{0xFF, 0xFF, 0, 0}));
}

TEST_F(DeviceTest, MalformedRequestsAreLoggedAndNotAnswered) {
  DeviceConfig config;
  config.blockSize = 4;
  Make(config);
  // The block limit of 4 set above gives the range 1..4 in the notes. A B frame must be 4 + n
  // bytes long: n = 2 with one data byte makes 5, where 6 are expected.
  const struct {
    Bytes request;
    const char *note;
  } cases[] = {
      {Frame("QQ"), "malformed: length 2, expected 1"},
      {Bytes{'A', 0}, "malformed: length 2, expected 3"},
      {Bytes{'B', 0}, "malformed: length 2, expected 4"},
      {BlockFrame('B', 2, {1}), "malformed: length 5, expected 6"},
      {BlockFrame('B', 5, {1, 2, 3, 4, 5}), "malformed: block length 5 outside 1..4"},
      {BlockFrame('g', 0), "malformed: block length 0 outside 1..4"},
      {Bytes{'g', 0, 1, 'G'}, "malformed: fourth byte is not 'F'"},
      {BlockFrame('g', 1, {0}), "malformed: length 5, expected 4"},
      {Bytes{}, "ignored: empty datagram"},
      {Frame("z"), "ignored: unknown command"},
  };
  for (const auto &c : cases) {
    const Response r = Send(c.request);
    EXPECT_TRUE(r.sends.empty()) << r.logLine;
    EXPECT_NE(r.logLine.find(std::string(" -- ") + c.note), std::string::npos) << r.logLine;
  }
  // The refused requests, A and the blocks among them, must not have moved the pointer.
  EXPECT_EQ(device_->Pointer(), 0u);
  EXPECT_EQ(Send(Bytes{0x00}).logLine, "0x00 len=1 -- ignored: unknown command");
}

TEST_F(DeviceTest, LateFaultsAddUpWithoutOverflow) {
  DeviceConfig config;
  config.replyDelayMs = 9;
  // 9 + 2000000000 + 2147483647 is 4147483656, more than an int holds, so the sum has to stop at
  // INT_MAX and not wrap to a negative delay.
  Make(config, {"late:Q:2000000000", "late:*:0x7FFFFFFF"});
  const Response q = Send(Frame("Q"));
  ASSERT_EQ(q.sends.size(), 1u);
  EXPECT_EQ(q.sends[0].delayMs, INT_MAX);  // as late as a delay can be, never negative
}

TEST_F(DeviceTest, FaultsShapeTheReplies) {
  DeviceConfig config;
  config.replyDelayMs = 5;
  // "@2" picks the second answered request of that command; without it the fault applies to each
  // one. The values after it depend on the kind: reply sends the given hex bytes, short keeps that
  // many bytes, and corrupt flips bits of the byte at an index.
  Make(config, {"drop:B@2", "reply:b@1:59", "short:g@1:2", "corrupt:g:1:0x81", "empty:Q",
                "late:Q:2000", "dup:A@1", "big:g@2"});
  // 0x59 is 'Y', so the first reply lacks the block size; the second is whole again because the
  // fault was for @1 only.
  EXPECT_EQ(Reply(Frame("b")), kY);
  EXPECT_EQ(Reply(Frame("b")), (Bytes{'Y', 0x01, 0x00}));

  // empty puts a datagram without content in front at the normal delay of 5, and late moves only
  // the real reply, to 5 + 2000.
  const Response q = Send(Frame("Q"));
  ASSERT_EQ(q.sends.size(), 2u);
  EXPECT_TRUE(q.sends[0].bytes.empty());
  EXPECT_EQ(q.sends[0].delayMs, 5);
  EXPECT_EQ(q.sends[1].bytes, kY);
  EXPECT_EQ(q.sends[1].delayMs, 2005);
  EXPECT_EQ(q.logLine, "Q len=1 -- fault: empty,late");

  const Response a = Send(Bytes{'A', 0, 0});
  ASSERT_EQ(a.sends.size(), 2u);
  EXPECT_EQ(a.sends[1].bytes, kCR);
  EXPECT_EQ(Reply(BlockFrame('B', 1, {0x10})), kCR);
  const Response dropped = Send(BlockFrame('B', 1, {0x20}));
  EXPECT_TRUE(dropped.sends.empty());
  EXPECT_EQ(dropped.logLine, "B len=5 n=1 at=0x0001 -- fault: drop");
  EXPECT_EQ(device_->Flash().Read(0, 2), (Bytes{0x10, 0x20}));  // written all the same

  // Only the first A was doubled, so this one passes the single-reply check in Reply, and the read
  // starts at 0 again.
  Reply(Bytes{'A', 0, 0});
  // The four bytes read are 10 20 FF FF. short cuts them to two and corrupt turns 0x20 into 0xA1,
  // since 0x20 ^ 0x81 sets both bits.
  EXPECT_EQ(Reply(BlockFrame('g', 4)), (Bytes{0x10, 0x20 ^ 0x81}));
  const Bytes big = Reply(BlockFrame('g', 2));
  ASSERT_EQ(big.size(), 1500u);
  // Index 0 is flash content, still erased, and index 2 is the first filler byte after the two
  // requested. Index 1 is left out because corrupt changes it in every reply to g.
  EXPECT_EQ(big[0], 0xFF);
  EXPECT_EQ(big[2], 0xAA);
  EXPECT_EQ(device_->Flash().Read(1, 1), Bytes{0x20});  // corruption is on the wire only
}

TEST_F(DeviceTest, ForeignDatagramGoesFirstFromTheForeignAddress) {
  // Without bytes the foreign datagram looks like the real answer, 'Y'; 0x4E is 'N'. In both cases
  // only the sender's address tells it apart.
  Make({}, {"foreign:Q@1", "foreign:Q@2:4E"});
  for (const Bytes &content : {kY, Bytes{'N'}}) {
    const Response r = Send(Frame("Q"));
    ASSERT_EQ(r.sends.size(), 2u);
    EXPECT_TRUE(r.sends[0].fromForeign);
    EXPECT_EQ(r.sends[0].bytes, content);
    EXPECT_FALSE(r.sends[1].fromForeign);
    EXPECT_EQ(r.sends[1].bytes, kY);
  }
}

TEST_F(DeviceTest, SkippedEraseShowsOnReadBack) {
  // The second erase is answered but leaves the flash as it was. Writing can only clear bits, so
  // 0x0F over 0xF0 gives 0x00, and 0xF0 over 0x0F as well; after a real erase the second pattern
  // would read back unchanged.
  Make({}, {"noerase:e@2"});
  const Bytes pattern = {0xF0, 0x0F};
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Reply(Frame("e")), kCR);
    Reply(Bytes{'A', 0, 0});
    Reply(BlockFrame('B', 2, round == 0 ? pattern : Bytes{0x0F, 0xF0}));
  }
  Reply(Bytes{'A', 0, 0});
  EXPECT_EQ(Reply(BlockFrame('g', 2)), (Bytes{0x00, 0x00}));
}

TEST_F(DeviceTest, CountsOnlyAnsweredRequestsOfTheKind) {
  Make({}, {"drop:Q@2"});
  // Were this one counted, the drop would hit the first good Q, not the second.
  EXPECT_EQ(Send(Frame("QQ")).sends.size(), 0u);  // malformed: not counted
  EXPECT_EQ(Send(Frame("Q")).sends.size(), 1u);
  EXPECT_EQ(Send(Frame("Q")).sends.size(), 0u);
  EXPECT_EQ(Send(Frame("Q")).sends.size(), 1u);
}

TEST_F(DeviceTest, RandomLossHitsItsShareAndKeepsItsSeed) {
  const auto pattern = [this](unsigned seed) {
    // Make builds a new device each time, so a second run with the same seed must repeat the
    // losses one for one.
    Make({}, {"lose:Q:30"}, seed);
    std::string answered;
    for (int i = 0; i < 1000; ++i) answered += Send(Frame("Q")).sends.empty() ? '-' : 'Y';
    return answered;
  };
  const std::string first = pattern(3);
  EXPECT_EQ(first, pattern(3));
  // 30 percent of 1000 is 300. The spread of such a count is about 14.5, so 75 is some five times
  // that, wide enough for a sound generator whatever the seed.
  EXPECT_NEAR(std::count(first.begin(), first.end(), '-'), 300, 75);
}

// A request lost on the way changes nothing: no reply, no pointer move, no
// write, not counted for the device's own @K; a reply lost after the device
// acted (drop) leaves the write done.
TEST_F(DeviceTest, RequestLostBeforeTheDeviceActsChangesNothing) {
  Make({}, {"drop-request:B@2", "drop-request:A@1", "drop:B@2"});
  const Response lostA = Send(Bytes{'A', 0, 0});
  EXPECT_TRUE(lostA.sends.empty());
  EXPECT_EQ(lostA.logLine, "A len=3 -- fault: request lost");
  // The lost A does not matter here, as the pointer of a new device is 0 anyway; the block goes to
  // address 0.
  EXPECT_EQ(Reply(BlockFrame('B', 1, {0x11})), kCR);
  const Response lostB = Send(BlockFrame('B', 1, {0x22}));
  EXPECT_TRUE(lostB.sends.empty());
  EXPECT_EQ(lostB.logLine, "B len=5 n=1 at=0x0001 -- fault: request lost");
  EXPECT_EQ(device_->Pointer(), 1u);
  // The third B to arrive is the second the device answers: its reply is dropped.
  const Response droppedReply = Send(BlockFrame('B', 1, {0x33}));
  EXPECT_TRUE(droppedReply.sends.empty());
  EXPECT_EQ(droppedReply.logLine, "B len=5 n=1 at=0x0001 -- fault: drop");
  // 0x22 was lost on the way and left the pointer at 1, so 0x33 took its address, and address 2 is
  // still erased.
  EXPECT_EQ(device_->Flash().Read(0, 3), (Bytes{0x11, 0x33, 0xFF}));
}

TEST_F(DeviceTest, LostRebootRequestLeavesTheApplicationRunning) {
  // Made by hand because Make could not get through: its X would be lost and its P then find no
  // boot-loader. The plan is filled in a function called on the spot.
  device_ = std::make_unique<Device>(DeviceConfig{}, [] {
    FaultPlan plan;
    Fault f;
    std::string error;
    EXPECT_TRUE(ParseFault("drop-request:X@1", &f, &error)) << error;
    plan.Add(f);
    return plan;
  }());
  const Response lost =
      device_->Handle(Port::Application, reinterpret_cast<const unsigned char *>("X"), 1, 0);
  EXPECT_EQ(lost.logLine, "X len=1 -- fault: request lost");
  EXPECT_EQ(device_->StateAt(5000), Device::State::Application);
  // Only the first X is lost, so the same request sent again does reboot the device.
  Boot();
  EXPECT_EQ(device_->StateAt(5000), Device::State::Bootloader);
}

TEST_F(DeviceTest, RandomRequestLossHitsItsShareAndSkipsTheRequest) {
  const auto pattern = [this](unsigned seed) {
    Make({}, {"lose-request:B:30"}, seed);
    std::string answered;
    // Far more blocks than the 64 bytes of flash: past the end the data is dropped, but the blocks
    // are still answered and the pointer still counts them.
    for (int i = 0; i < 1000; ++i) answered += Send(BlockFrame('B', 1, {0})).sends.empty() ? '-' : 'B';
    // Only the blocks that arrived moved the pointer.
    EXPECT_EQ(device_->Pointer(), static_cast<unsigned>(std::count(answered.begin(), answered.end(), 'B')));
    return answered;
  };
  const std::string first = pattern(11);
  EXPECT_EQ(first, pattern(11));
  EXPECT_NEAR(std::count(first.begin(), first.end(), '-'), 300, 75);
}

TEST_F(DeviceTest, WritesThatDoNotStickAreAnsweredAllTheSame) {
  Make({}, {"nowrite:B@2"});
  Reply(Bytes{'A', 0, 0});
  EXPECT_EQ(Reply(BlockFrame('B', 2, {1, 2})), kCR);
  const Response skipped = Send(BlockFrame('B', 2, {3, 4}));
  ASSERT_EQ(skipped.sends.size(), 1u);
  EXPECT_EQ(skipped.sends[0].bytes, kCR);
  EXPECT_EQ(skipped.logLine, "B len=6 n=2 at=0x0002 -- fault: nowrite");
  EXPECT_EQ(Reply(BlockFrame('B', 2, {5, 6})), kCR);
  // The skipped block still moved the pointer from 2 to 4, so the third one lands at 4 and leaves
  // a gap of erased bytes.
  EXPECT_EQ(device_->Flash().Read(0, 6), (Bytes{1, 2, 0xFF, 0xFF, 5, 6}));

  // With a chance: some blocks stick and some do not.
  Make({}, {"nowrite:B:50"});
  Reply(Bytes{'A', 0, 0});
  // The blocks are zeros and erased flash is 0xFF, so each byte shows whether its block stuck; 40
  // blocks fit into the 64 bytes.
  for (unsigned i = 0; i < 40; ++i) EXPECT_EQ(Reply(BlockFrame('B', 1, {0})), kCR);
  const Bytes flash = device_->Flash().Read(0, 40);
  EXPECT_NE(std::count(flash.begin(), flash.end(), 0x00), 0);
  EXPECT_NE(std::count(flash.begin(), flash.end(), 0xFF), 0);
}

// The erase keeps the boot-loader busy: 'e' is answered when it is done and a
// request that arrives meanwhile is answered after it, in order.
TEST_F(DeviceTest, SlowEraseHoldsBackItsReplyAndLaterRequests) {
  DeviceConfig config;
  config.eraseTimeMs = 300;
  config.replyDelayMs = 5;
  Make(config);
  // The erase lasts from 1000 to 1300, so e is answered after 300 + 5 ms. The Q at 1100 waits the
  // remaining 200 and then its own 5; the one at 1300 finds the device free again.
  const Response erase = Send(Frame("e"), 1000);
  ASSERT_EQ(erase.sends.size(), 1u);
  EXPECT_EQ(erase.sends[0].bytes, kCR);
  EXPECT_EQ(erase.sends[0].delayMs, 305);
  const Response during = Send(Frame("Q"), 1100);
  ASSERT_EQ(during.sends.size(), 1u);
  EXPECT_EQ(during.sends[0].delayMs, 205);
  const Response after = Send(Frame("Q"), 1300);
  ASSERT_EQ(after.sends.size(), 1u);
  EXPECT_EQ(after.sends[0].delayMs, 5);
}

// A write at a page start commits the page: the device is busy, its reply and
// whatever arrives meanwhile wait for the end, in arrival order.
TEST_F(DeviceTest, PageCommitKeepsTheDeviceBusy) {
  DeviceConfig config;
  config.blockSize = 8;
  config.replyDelayMs = 5;
  Make(config, {"commit:B:16:100"});
  Reply(Bytes{'A', 0, 0});
  const Bytes data(8, 0x5A);
  ExpectSteps({
      {1000, BlockFrame('B', 8, data), 105, "B len=12 n=8 at=0x0000 -- fault: commit"},
      {1050, BlockFrame('B', 8, data), 55, "B len=12 n=8 at=0x0008"},  // read at 1100
      {1060, Frame("Q"), 45, "Q len=1"},
      {1200, BlockFrame('B', 8, data), 105, "B len=12 n=8 at=0x0010 -- fault: commit"},
      {1300, BlockFrame('B', 8, data), 5, "B len=12 n=8 at=0x0018"},  // the commit ended at 1300
  });
  EXPECT_EQ(device_->Flash().Read(0, 32), Bytes(32, 0x5A));
  const AddedDelay added = device_->AddedDelayAt(2000);
  EXPECT_EQ(added.commits, 2u);
  EXPECT_EQ(added.commitMs, 200);
  EXPECT_EQ(added.TotalMs(), 200);
}

TEST_F(DeviceTest, PageCommitWithItsReplyLostStillCommits) {
  Make({}, {"commit:B:4:50", "drop:B@1"});
  Reply(Bytes{'A', 0, 0});
  const Response dropped = Send(BlockFrame('B', 1, {1}), 1000);
  EXPECT_TRUE(dropped.sends.empty());
  EXPECT_EQ(dropped.logLine, "B len=5 n=1 at=0x0000 -- fault: drop, commit");
  // The commit that began at 1000 lasts until 1050 even though its reply was dropped, so 40 ms are
  // left at 1010; the normal reply delay is 0 here.
  const Response next = Send(Frame("Q"), 1010);
  ASSERT_EQ(next.sends.size(), 1u);
  EXPECT_EQ(next.sends[0].delayMs, 40);
}

// Held-back replies do not hold back the device: the next request is
// answered on time, so a reply may overtake the one before it.
TEST_F(DeviceTest, EveryKthReplyIsHeldBackAlone) {
  const struct {
    const char *fault;
    std::vector<int> delays;  // of six Q replies after P (the first answered request)
  } cases[] = {
      {"every:Q:3:400", {0, 0, 400, 0, 0, 400}},
      {"every:*:2:60", {60, 0, 60, 0, 60, 0}},  // P was the first reply of all
      {"every:Q:1:7", {7, 7, 7, 7, 7, 7}},
      {"late:Q:3:400", {0, 0, 400, 0, 0, 400}},  // the same as every
  };
  for (const auto &c : cases) {
    Make({}, {c.fault});
    std::vector<int> delays;
    for (int i = 0; i < 6; ++i) delays.push_back(Send(Frame("Q"), 1000 + i).sends.at(0).delayMs);
    EXPECT_EQ(delays, c.delays) << c.fault;
  }
}

// A long link holds every reply back by its delay, on top of the reply
// delay and the other faults, without naming itself in the log; the device
// goes on meanwhile, and the time counts as added delay.
TEST_F(DeviceTest, LinkDelaysEveryReplyInOrder) {
  DeviceConfig config;
  config.replyDelayMs = 5;
  config.eraseTimeMs = 50;
  Make(config, {"link:20", "late:Q@2:100"});
  ExpectSteps({
      {1000, Frame("Q"), 25, "Q len=1"},
      {1001, Frame("Q"), 125, "Q len=1 -- fault: late"},
      {1002, Frame("Q"), 25, "Q len=1"},  // answered at once: the link does not hold the device
      {1100, Frame("e"), 75, "e len=1"},
      {1110, Frame("Q"), 65, "Q len=1"},  // the erase does hold it
  });
  EXPECT_EQ(device_->AddedDelayAt(5000).heldReplies, 6u);  // with Make's P
}

// A duplicated request reaches the device twice: the copy is handled as a
// request of its own where the pointer then stands, so a duplicated 'B'
// writes its data again one block further (NOR: ANDed with what is there)
// and a duplicated 'g' reads the next block too.
TEST_F(DeviceTest, DuplicatedRequestActsTwice) {
  Make({}, {"dup-request:B@2", "dup-request:g@1"});
  Reply(Bytes{'A', 0, 0});
  EXPECT_TRUE(Send(BlockFrame('B', 2, {0x11, 0x22})).requestCopies.empty());
  const Bytes second = BlockFrame('B', 2, {0x33, 0x44});
  const Response original = Send(second);
  EXPECT_EQ(original.logLine, "B len=6 n=2 at=0x0002");
  ASSERT_EQ(original.requestCopies, std::vector<int>{0});
  const Response copy = device_->HandleCopy(Port::Bootloader, second.data(), second.size(), 1000);
  EXPECT_EQ(copy.logLine, "B len=6 n=2 at=0x0004 -- fault: dup-request (the copy)");
  ASSERT_EQ(copy.sends.size(), 1u);
  EXPECT_EQ(copy.sends[0].bytes, kCR);
  EXPECT_TRUE(copy.requestCopies.empty());
  EXPECT_EQ(Reply(BlockFrame('B', 2, {0x55, 0x66})), kCR);
  EXPECT_EQ(device_->Flash().Read(0, 8), (Bytes{0x11, 0x22, 0x33, 0x44, 0x33, 0x44, 0x55, 0x66}));
  // Writing the third block where it belongs, over the copy, without an erase.
  Reply(Bytes{'A', 0, 0});
  for (const Bytes &data : {Bytes{0x11, 0x22}, Bytes{0x33, 0x44}, Bytes{0x55, 0x66}})
    Reply(BlockFrame('B', 2, data));
  EXPECT_EQ(device_->Flash().Read(4, 2), (Bytes{0x33 & 0x55, 0x44 & 0x66}));

  Reply(Bytes{'A', 0, 0});
  const Bytes read = BlockFrame('g', 2);
  ASSERT_EQ(Send(read).requestCopies.size(), 1u);
  const Response copiedRead = device_->HandleCopy(Port::Bootloader, read.data(), read.size(), 1000);
  ASSERT_EQ(copiedRead.sends.size(), 1u);
  EXPECT_EQ(copiedRead.sends[0].bytes, (Bytes{0x33, 0x44}));
  EXPECT_EQ(device_->Pointer(), 4u);
}

// Copies come at their chance and delay, seeded; a request lost on the way
// has none, and a copy is not an arriving request for the request faults' @K.
TEST_F(DeviceTest, RequestCopiesKeepTheirSeedAndSkipTheRequestCounts) {
  const auto pattern = [this](unsigned seed) {
    Make({}, {"dup-request:Q:30:10:20"}, seed);
    std::vector<int> copies;
    for (int i = 0; i < 1000; ++i) {
      const Response r = Send(Frame("Q"));
      copies.push_back(r.requestCopies.empty() ? -1 : r.requestCopies.at(0));
    }
    return copies;
  };
  const std::vector<int> first = pattern(5);
  EXPECT_EQ(first, pattern(5));
  EXPECT_NEAR(std::count(first.begin(), first.end(), -1), 700, 75);
  EXPECT_EQ(*std::max_element(first.begin(), first.end()), 20);
  EXPECT_EQ(*std::min_element(first.begin(), first.end(), [](int a, int b) {
    return (a < 0 ? 1000 : a) < (b < 0 ? 1000 : b);
  }), 10);

  Make({}, {"dup-request:Q@1", "drop-request:Q@2", "dup-request:Q@2"});
  const Response q = Send(Frame("Q"));
  ASSERT_EQ(q.requestCopies.size(), 1u);
  EXPECT_EQ(device_->HandleCopy(Port::Bootloader, q.sends[0].bytes.data(), 0, 1000).sends.size(), 0u);
  const Response lost = Send(Frame("Q"));  // the second to arrive: dropped, and not copied
  EXPECT_EQ(lost.logLine, "Q len=1 -- fault: request lost");
  EXPECT_TRUE(lost.requestCopies.empty());
}

// While the boot-loader is busy (its service time, an erase), requests wait
// in its receive queue and are answered in turn; one that finds the queue
// full is dropped. A queue of 0 holds any number.
TEST_F(DeviceTest, ReceiveQueueOfAGivenDepthDropsWhatFindsItFull) {
  const struct {
    unsigned depth;
    std::vector<int> delays;  // of Q at 1000, 1001, 1002, 1003, 1010, -1 when dropped
  } cases[] = {
      {1, {10, 19, -1, -1, 20}},  // the one at 1010 finds the one from 1001 read
      {2, {10, 19, 28, -1, 30}},
      {0, {10, 19, 28, 37, 40}},
  };
  for (const auto &c : cases) {
    DeviceConfig config;
    config.serviceTimeMs = 10;
    config.queueDepth = c.depth;
    Make(config);
    std::vector<int> delays;
    for (std::int64_t at : {1000, 1001, 1002, 1003, 1010}) {
      const Response r = Send(Frame("Q"), 2000 + at);
      delays.push_back(r.sends.empty() ? -1 : r.sends[0].delayMs);
      if (r.sends.empty()) {
        EXPECT_EQ(r.logLine, "Q len=1 -- dropped: receive queue full");
      }
    }
    EXPECT_EQ(delays, c.delays) << c.depth;
  }

  DeviceConfig erase;
  erase.eraseTimeMs = 300;
  erase.queueDepth = 1;
  Make(erase);
  EXPECT_EQ(Send(Frame("e"), 2000).sends.size(), 1u);
  EXPECT_EQ(Send(Frame("Q"), 2100).sends.at(0).delayMs, 200);
  EXPECT_TRUE(Send(Frame("Q"), 2200).sends.empty());
  EXPECT_EQ(Send(Frame("Q"), 2300).sends.at(0).delayMs, 0);
}

// 'A' with an address other than 0: the pointer goes to 0 (off, the
// default), to the address (on), or the request is refused.
TEST_F(DeviceTest, SetAddressTakesItsAddressOnlyWhenSeeking) {
  const struct {
    Seek seek;
    bool answered;
    unsigned pointer;
    const char *log;
  } cases[] = {
      {Seek::Off, true, 0, "A len=3 -- address ignored"},
      {Seek::On, true, 0x0123, "A len=3"},
      {Seek::Refuse, false, 6, "A len=3 -- refused: address not 0"},
  };
  for (const auto &c : cases) {
    DeviceConfig config;
    config.seek = c.seek;
    config.flashSize = 0x200;
    Make(config);
    Reply(BlockFrame('g', 6));
    const Response r = Send(Bytes{'A', 0x01, 0x23});
    EXPECT_EQ(r.logLine, c.log);
    EXPECT_EQ(r.sends.size(), c.answered ? 1u : 0u) << c.log;
    EXPECT_EQ(device_->Pointer(), c.pointer) << c.log;
    EXPECT_EQ(Reply(Bytes{'A', 0, 0}), kCR);  // 0 0 in every mode
    EXPECT_EQ(device_->Pointer(), 0u);
  }
}

TEST_F(DeviceTest, JitterAndTailDrawEachReplysDelay) {
  std::int64_t now = 1000;
  Make({}, {"jitter:Q:10:20"});
  const std::vector<int> jitter = QDelays(1000, &now);
  // Both ends of the range can be drawn: there are only 11 values from 10 to 20, so 1000 draws
  // should hit each end.
  EXPECT_EQ(*std::min_element(jitter.begin(), jitter.end()), 10);
  EXPECT_EQ(*std::max_element(jitter.begin(), jitter.end()), 20);

  Make({}, {"tail:Q:10:300"});
  const std::vector<int> tail = QDelays(2000, &now);
  // A reply is delayed either by 0 or by the full 300; the two counts adding up to 2000 rule out
  // anything between.
  EXPECT_EQ(std::count(tail.begin(), tail.end(), 0) + std::count(tail.begin(), tail.end(), 300), 2000);
  EXPECT_NEAR(std::count(tail.begin(), tail.end(), 300), 200, 60);
}

TEST_F(DeviceTest, DuplicatesFollowAfterTheirDelay) {
  DeviceConfig config;
  config.replyDelayMs = 3;
  Make(config, {"dups:Q:25:15:45", "late:Q:100"});
  int twice = 0;
  for (int i = 0; i < 2000; ++i) {
    const Response r = Send(Frame("Q"), 1000 + i);
    ASSERT_GE(r.sends.size(), 1u);
    // 3 + 100: the late fault moves the first copy, and the second copy is timed from there, 15 to
    // 45 ms later, so between 118 and 148.
    EXPECT_EQ(r.sends[0].delayMs, 103);
    if (r.sends.size() == 1) continue;
    ++twice;
    ASSERT_EQ(r.sends.size(), 2u);
    EXPECT_EQ(r.sends[1].bytes, kY);
    EXPECT_GE(r.sends[1].delayMs, 103 + 15);
    EXPECT_LE(r.sends[1].delayMs, 103 + 45);
  }
  // A quarter of the 2000 requests.
  EXPECT_NEAR(twice, 500, 100);
}

// Adding random faults of other kinds leaves a fault's pattern as it was.
TEST_F(DeviceTest, OtherRandomFaultsLeaveTheJitterAsItWas) {
  std::int64_t now = 1000;
  Make({}, {"jitter:Q:0:50"}, 9);
  // The fault runs alone first, to give the pattern that the mixed run must reproduce with the
  // same seed.
  const std::vector<int> alone = QDelays(300, &now);
  Make({}, {"lose:Q:30", "dups:Q:50:0:10", "jitter:Q:0:50", "tail:*:20:0"}, 9);
  const std::vector<int> mixed = QDelays(300, &now);
  int compared = 0;
  for (std::size_t i = 0; i < alone.size(); ++i) {
    if (mixed[i] < 0) continue;  // lost
    // Compared at the same index, so a reply lost in the mixed run must still use up its place in
    // the jitter pattern. The tail adds 0 ms and dups only add a second copy, so neither changes
    // this delay.
    EXPECT_EQ(mixed[i], alone[i]) << i;
    ++compared;
  }
  // About 70 percent of the 300 replies should get through, some 210; the limit makes sure the
  // loop has really compared something.
  EXPECT_GT(compared, 150);
}

// The delay a held-back reply added counts until it went out, or until the
// next request arrived if that was sooner.
TEST_F(DeviceTest, AddedReplyDelayEndsWithTheNextRequest) {
  DeviceConfig config;
  config.replyDelayMs = 5;
  Make(config, {"late:Q@1:400", "late:Q@2:400", "late:Q@3:400", "late:Q@4:400"});
  Send(Frame("Q"), 1000);  // held 1005..1405; the flasher resends at 1100: 95 ms
  Send(Frame("Q"), 1100);  // held 1105..1505, waited in full: 400 ms
  Send(Frame("Q"), 2000);  // held 2005..2405
  // The first hold ended with the request at 1100, 95 ms after 1005; the second ran its full 400,
  // up to 1505; the third has lasted 50 ms, from 2005 to 2055.
  EXPECT_EQ(device_->AddedDelayAt(2055).replyMs, 95 + 400 + 50);
  Send(Frame("Q"), 2002);  // before the held reply was due: it cost nothing
  Send(Frame("Q"), 2003);  // nor did this one's
  // The 50 ms seen at 2055 are gone: asking for the sum stores nothing, and the request at 2002
  // ended that hold before it began. The reply still counts among the held ones.
  const AddedDelay added = device_->AddedDelayAt(9000);
  EXPECT_EQ(added.heldReplies, 4u);
  EXPECT_EQ(added.replyMs, 95 + 400);
  EXPECT_EQ(added.commits, 0u);
}

TEST_F(DeviceTest, SnmpIsAnsweredOnlyWhileTheApplicationRuns) {
  DeviceConfig config;
  config.bootTimeMs = 100;
  config.sysDescr = "PELK 2.1";
  device_ = std::make_unique<Device>(config, FaultPlan());
  const Bytes get = test::SnmpGetRequest();
  const auto snmp = [&](std::int64_t now) { return device_->Handle(Port::Snmp, get.data(), get.size(), now); };

  const Response running = snmp(0);
  EXPECT_EQ(running.logLine, "SNMP len=43 -- get 1.3.6.1.2.1.1.1.0");
  ASSERT_EQ(running.sends.size(), 1u);
  const Bytes &reply = running.sends[0].bytes;
  // The description is 8 characters long and stands at the very end of the reply.
  EXPECT_EQ(Bytes(reply.end() - 8, reply.end()), Frame("PELK 2.1"));
  EXPECT_FALSE(device_->NextStateChangeAt());

  Boot();  // 'X' at 0: booting until 100, then the boot-loader
  // Rebooted at 0 with 100 ms of boot time. Before that, and again once the boot-loader is up, no
  // change is due by itself, so there is no time to give.
  EXPECT_EQ(device_->NextStateChangeAt(), 100);
  for (std::int64_t now : {50, 100, 5000}) {
    const Response r = snmp(now);
    EXPECT_TRUE(r.sends.empty()) << now;
    EXPECT_EQ(r.logLine, "SNMP len=43 -- ignored: application not running");
  }
  EXPECT_FALSE(device_->NextStateChangeAt());
  EXPECT_EQ(Reply(Frame("P")), kCR);
  EXPECT_EQ(Reply(Frame("E")), kCR);
  EXPECT_EQ(snmp(6000).sends.size(), 1u);

  // The default configuration sets no sysDescr, so the request is ignored even though the
  // application runs, and the log gives a different reason.
  device_ = std::make_unique<Device>(DeviceConfig{}, FaultPlan());
  const Response noAgent = snmp(0);
  EXPECT_TRUE(noAgent.sends.empty());
  EXPECT_EQ(noAgent.logLine, "SNMP len=43 -- ignored: no SNMP agent");
}

// With sysDescrAt the agent answers with the version text the flash holds,
// so a device reports the image it was last written with.
TEST_F(DeviceTest, SysDescrAtAnswersWithTheTextInFlash) {
  DeviceConfig config;
  config.sysDescrAt = 16;
  Make(config);
  const Bytes get = test::SnmpGetRequest();
  const auto answered = [&](std::int64_t now) {
    const Response r = device_->Handle(Port::Snmp, get.data(), get.size(), now);
    return r.sends.empty() ? Bytes() : r.sends[0].bytes;
  };
  const auto expected = [&](const std::string &text) {
    Bytes reply;
    std::string note;
    EXPECT_TRUE(AnswerSnmpGet(get.data(), get.size(), text, &reply, &note));
    return reply;
  };
  ASSERT_EQ(Reply(Frame("E")), kCR);
  EXPECT_EQ(answered(2000), expected(""));  // erased flash: no text

  device_->Handle(Port::Application, reinterpret_cast<const unsigned char *>("X"), 1, 3000);
  ASSERT_EQ(Send(Frame("P"), 4000).sends.size(), 1u);
  Bytes image(16, 0x00);
  for (char c : std::string("PELK app 2.0")) image.push_back(static_cast<unsigned char>(c));
  image.push_back(0x00);
  image.push_back('x');
  ASSERT_EQ(Send(BlockFrame('B', static_cast<unsigned>(image.size()), image), 4000).sends.size(), 1u);
  ASSERT_EQ(Send(Frame("E"), 4000).sends.size(), 1u);
  EXPECT_EQ(answered(5000), expected("PELK app 2.0"));
}

// After 'E' the application never starts: 'E' is answered and the flash
// saved, then nothing answers on any port, whatever the time.
TEST_F(DeviceTest, NeverBootsHangsAfterRestart) {
  DeviceConfig config;
  config.neverBoots = true;
  config.sysDescr = "PELK 2.1";
  // neverBoots affects only the start of the application after E; the boot-loader still comes up
  // after the first X, so Make works as usual.
  Make(config);
  const Response restart = Send(Frame("E"));
  EXPECT_TRUE(restart.saveFlash);
  ASSERT_EQ(restart.sends.size(), 1u);
  EXPECT_EQ(restart.sends[0].bytes, kCR);

  const Bytes get = test::SnmpGetRequest();
  for (std::int64_t now : {1000, 100000}) {
    EXPECT_TRUE(device_->Handle(Port::Snmp, get.data(), get.size(), now).sends.empty());
    EXPECT_TRUE(device_->Handle(Port::Application, reinterpret_cast<const unsigned char *>("X"), 1, now)
                    .sends.empty());
    // Sent 1000 ms after the X, which is long enough for the boot-loader to start in Make; here
    // the reboot request has no effect.
    EXPECT_TRUE(Send(Frame("Q"), now + 1000).sends.empty());
    EXPECT_EQ(device_->StateAt(now + 2000), Device::State::Hung);
    EXPECT_FALSE(device_->NextStateChangeAt());
  }
}

// The application takes its start time after 'E': until then nothing of it
// answers, and the state changes by itself when it is up.
TEST_F(DeviceTest, TheApplicationStartsItsStartTimeAfterRestart) {
  DeviceConfig config;
  config.appStartMs = 800;
  config.sysDescr = "PELK 2.1";
  Make(config);
  EXPECT_EQ(Send(Frame("E"), 1000).sends.size(), 1u);
  EXPECT_EQ(device_->StateAt(1000), Device::State::Starting);
  // E at 1000 plus 800 ms. At 1799 SNMP is still unanswered, at exactly 1800 it works.
  EXPECT_EQ(device_->NextStateChangeAt(), 1800);
  const Bytes get = test::SnmpGetRequest();
  EXPECT_TRUE(device_->Handle(Port::Snmp, get.data(), get.size(), 1799).sends.empty());
  EXPECT_EQ(device_->StateAt(1800), Device::State::Application);
  EXPECT_EQ(device_->Handle(Port::Snmp, get.data(), get.size(), 1800).sends.size(), 1u);
}

}  // namespace
}  // namespace pelk::sim
