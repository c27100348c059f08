// The session with 'A' that may take its address: the probe before the
// erase or at a resume, resumes at the block on a device proven to seek,
// walks as before on the others, and a device that lies after the probe
// caught by the verify.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake_device.h"
#include "pelk/device_session.h"
#include "session_driver.h"

using pelk::DeviceSession;
using pelk::SeekUse;
using pelk::SessionJob;
using pelk::SessionOutcome;
using pelk_test::Drive;
using pelk_test::Fault;
using pelk_test::FakeDevice;
using pelk_test::RunResult;
using pelk_test::Seek;
using Bytes = std::vector<unsigned char>;

namespace {

constexpr unsigned kBlock = 16;

struct SeekRun {
  Seek seek = Seek::On;
  bool seekAuto = true;
  bool readBack = true;
  int seeksHonoured = -1;
  int eraseRounds = 2;
  std::map<std::size_t, Fault> faults;

  Bytes image = pelk_test::RandomBytes(10 * kBlock, 3);
  FakeDevice device{kBlock, Bytes()};
  RunResult Run() {
    Bytes flash = pelk_test::RandomBytes(4 * kBlock, 4);  // the old program: four blocks, then erased flash
    flash.resize(32 * kBlock, 0xFF);
    device = FakeDevice(kBlock, flash);
    device.seek = seek;
    device.seeksHonoured = seeksHonoured;
    device.faults = faults;
    pelk::SessionConfig config = pelk_test::TestConfig(SessionJob::Flash, image);
    config.seek = seekAuto;
    config.readBack = readBack;
    config.policy.eraseRounds = eraseRounds;
    DeviceSession session(config);
    return Drive(session, device);
  }
  bool FlashHoldsImage() const { return std::equal(image.begin(), image.end(), device.Flash().begin()); }
};

// The index of the n-th 'B' (from 0) among the datagrams sent.
std::size_t NthBlock(const RunResult &run, unsigned n) {
  for (std::size_t i = 0; i < run.sent.size(); ++i) {
    if (run.sent[i].bytes[0] == 'B' && n-- == 0) return i;
  }
  ADD_FAILURE() << "no such block in " << run.Commands();
  return 0;
}

Fault ReplyLost() {
  Fault fault;
  fault.replyLost = true;
  return fault;
}

// The same run without and with the reply to block `block` lost.
struct Pair {
  RunResult clean;
  RunResult lost;
  std::size_t at = 0;  // the lost block's datagram
  bool holdsImage = false;
};
Pair LoseBlockReply(SeekRun setup, unsigned block) {
  Pair pair;
  pair.clean = setup.Run();
  pair.at = NthBlock(pair.clean, block);
  setup.faults[pair.at] = ReplyLost();
  pair.lost = setup.Run();
  pair.holdsImage = setup.FlashHoldsImage();
  return pair;
}

TEST(SessionSeek, ALostWriteReplyOnASeekingDeviceCostsTheAddressAndTheResend) {
  const Pair pair = LoseBlockReply(SeekRun{}, 5);
  for (const RunResult *run : {&pair.clean, &pair.lost}) {
    EXPECT_EQ(run->outcome, SessionOutcome::Succeeded) << run->error;
    EXPECT_EQ(run->progress.seek, SeekUse::Used);
    // Read back (twice), the probe's 'A' and read, the erase, the writes, the verify.
    EXPECT_EQ(run->progress.seekProbeRequests, 2u);
    EXPECT_TRUE(run->CommandsMatch("XQPbAg+Ag+AgeAB+A*B*Ag+E")) << run->Commands();
  }
  EXPECT_TRUE(pair.holdsImage);
  EXPECT_EQ(pair.clean.sent[pair.clean.sent.size() - 1].bytes, Bytes{'E'});
  const auto probe = std::find_if(pair.clean.sent.begin(), pair.clean.sent.end(), [](const auto &d) {
    return d.bytes[0] == 'A' && d.bytes != Bytes{'A', 0, 0};
  });
  ASSERT_NE(probe, pair.clean.sent.end());
  EXPECT_EQ(probe->bytes, (Bytes{'A', 0x00, 0x10}));  // the second block, high byte first
  // The lost reply costs the block's address and the block again.
  EXPECT_EQ(pair.lost.progress.requests, pair.clean.progress.requests + 2);
  EXPECT_EQ(pair.lost.sent.at(pair.at + 1).bytes, (Bytes{'A', 0x00, 0x50}));
  EXPECT_EQ(pair.lost.sent.at(pair.at + 2).bytes, pair.lost.sent[pair.at].bytes);
  EXPECT_EQ(pair.lost.progress.seekResumes, 1u);
  // Every success rests on a verify from 'A' 00 00: the last 'A' sent.
  for (auto d = pair.lost.sent.rbegin(); d != pair.lost.sent.rend(); ++d) {
    if (d->bytes[0] != 'A') continue;
    EXPECT_EQ(d->bytes, (Bytes{'A', 0, 0}));
    break;
  }
}

// A block's wait follows what its loss costs: on a seeking device its
// address and the block again, so it waits no longer for a late block than
// for the first one; a device that walks waits as long as the walk takes.
TEST(SessionSeek, ABlocksWaitOnASeekingDeviceDoesNotGrowWithItsAddress) {
  SeekRun setup;
  setup.image = pelk_test::RandomBytes(28 * kBlock, 3);
  const auto waited = [](const Pair &pair) { return pair.lost.sent.at(pair.at + 1).atMs - pair.lost.sent[pair.at].atMs; };
  const Pair seekingFirst = LoseBlockReply(setup, 1);
  const Pair seekingLate = LoseBlockReply(setup, 27);
  setup.seek = Seek::Off;
  const Pair walkingLate = LoseBlockReply(setup, 27);
  for (const Pair *pair : {&seekingFirst, &seekingLate, &walkingLate}) {
    EXPECT_EQ(pair->lost.outcome, SessionOutcome::Succeeded) << pair->lost.error;
    EXPECT_TRUE(pair->holdsImage);
  }
  EXPECT_EQ(seekingLate.lost.sent.at(seekingLate.at + 1).bytes, (Bytes{'A', 0x01, 0xB0}));
  // The estimates move a little with each reply, never by the address.
  EXPECT_LE(waited(seekingLate), waited(seekingFirst) + 2);
  EXPECT_LT(2 * waited(seekingLate), waited(walkingLate)) << waited(seekingLate) << " " << waited(walkingLate);
}

TEST(SessionSeek, DevicesThatDoNotSeekWalkAsWithSeekOff) {
  const struct {
    Seek seek;
    SeekUse found;
    unsigned probeRequests;
  } cases[] = {{Seek::Off, SeekUse::Ignored, 2}, {Seek::Refuse, SeekUse::Refused, 3}};
  for (const auto &c : cases) {
    SCOPED_TRACE(pelk::SeekUseName(c.found));
    SeekRun automatic;
    automatic.seek = c.seek;
    SeekRun off = automatic;
    off.seekAuto = false;
    const Pair probed = LoseBlockReply(automatic, 5);
    const Pair plain = LoseBlockReply(off, 5);
    EXPECT_EQ(probed.lost.outcome, SessionOutcome::Succeeded) << probed.lost.error;
    EXPECT_TRUE(probed.holdsImage);
    EXPECT_EQ(probed.lost.progress.seek, c.found);
    EXPECT_EQ(probed.lost.progress.seekProbeRequests, c.probeRequests);
    EXPECT_EQ(probed.lost.progress.seekResumes, 0u);
    EXPECT_EQ(probed.clean.progress.requests, plain.clean.progress.requests + c.probeRequests);
    // The resume: 'A' 00 00 and the walk, the same requests as without the probe.
    EXPECT_EQ(probed.lost.sent.at(probed.at + 1).bytes, (Bytes{'A', 0, 0}));
    EXPECT_EQ(probed.lost.progress.requests - probed.clean.progress.requests,
              plain.lost.progress.requests - plain.clean.progress.requests);
  }
}

TEST(SessionSeek, OffChangesNothingOnTheWire) {
  std::vector<std::vector<Bytes>> wires;
  for (Seek seek : {Seek::Off, Seek::On, Seek::Refuse}) {
    SeekRun off;
    off.seek = seek;
    off.seekAuto = false;
    const Pair pair = LoseBlockReply(off, 5);
    EXPECT_EQ(pair.lost.outcome, SessionOutcome::Succeeded);
    EXPECT_EQ(pair.lost.progress.seek, SeekUse::Off);
    std::vector<Bytes> wire;
    for (const auto &d : pair.lost.sent) {
      if (d.bytes[0] == 'A') {
        EXPECT_EQ(d.bytes, (Bytes{'A', 0, 0}));
      }
      wire.push_back(d.bytes);
    }
    wires.push_back(wire);
  }
  EXPECT_EQ(wires[0], wires[1]);
  EXPECT_EQ(wires[0], wires[2]);
}

// Without a read-back nothing is known before the erase: the first resume
// walks, and its walk's bytes let the next resume probe and seek.
TEST(SessionSeek, WithoutAReadBackAWalkGivesTheProbeItsBytes) {
  SeekRun setup;
  setup.readBack = false;
  const RunResult clean = setup.Run();
  EXPECT_EQ(clean.progress.seek, SeekUse::Untried);  // no resume: nothing known at all
  setup.faults[NthBlock(clean, 3)] = ReplyLost();
  const RunResult once = setup.Run();
  EXPECT_EQ(once.progress.seek, SeekUse::Untried);  // the walk to block 3 read too little, blocks 0 to 2
  const std::size_t second = NthBlock(once, 8);     // block 7, the third sent again
  setup.faults[second] = ReplyLost();
  const RunResult twice = setup.Run();
  EXPECT_EQ(twice.outcome, SessionOutcome::Succeeded) << twice.error;
  EXPECT_TRUE(setup.FlashHoldsImage());
  EXPECT_EQ(twice.progress.seek, SeekUse::Used);
  EXPECT_EQ(twice.progress.seekResumes, 1u);
  // The second resume: the probe at the second block, then 'A' at block 7.
  EXPECT_EQ(twice.sent.at(second + 1).bytes, (Bytes{'A', 0x00, 0x10}));
  EXPECT_EQ(twice.sent.at(second + 2).bytes[0], 'g');
  EXPECT_EQ(twice.sent.at(second + 3).bytes, (Bytes{'A', 0x00, 0x70}));
  EXPECT_EQ(twice.sent.at(second + 4).bytes, twice.sent[second].bytes);
}

// A device that answers the probe as a seeking one, then goes to 0 with
// every address: the block goes to 0, the verify finds it, and the next
// round walks. With no round left the run fails; it never succeeds while
// the flash differs.
TEST(SessionSeek, ADeviceThatLiesAfterTheProbeIsCaughtByTheVerify) {
  for (int rounds : {2, 1}) {
    SCOPED_TRACE(rounds);
    SeekRun lying;
    lying.seeksHonoured = 1;
    lying.eraseRounds = rounds;
    const Pair pair = LoseBlockReply(lying, 5);
    EXPECT_EQ(pair.lost.sent.at(pair.at + 1).bytes, (Bytes{'A', 0x00, 0x50}));
    EXPECT_EQ(pair.lost.progress.seek, SeekUse::Unproven);
    EXPECT_EQ(pair.lost.outcome == SessionOutcome::Succeeded, pair.holdsImage);
    EXPECT_EQ(pair.lost.outcome, rounds == 2 ? SessionOutcome::Succeeded : SessionOutcome::Failed)
        << pair.lost.error;
    EXPECT_TRUE(pair.lost.HasNote("resuming from 0 from now on"));
    EXPECT_EQ(pair.lost.progress.eraseRounds, static_cast<unsigned>(rounds));
  }
}

// One fault at every position of a run, on a device that seeks and on one
// that does not: the probe's and the resumes' replies lost, late, doubled
// or odd never cost the run, a second erase round or the backup.
TEST(SessionSeek, OneFaultAtEveryPositionOnEitherKind) {
  std::vector<std::pair<const char *, Fault>> faults;
  Fault f;
  f.replyLost = true;
  faults.push_back({"reply lost", f});
  f = {};
  f.requestLost = true;
  faults.push_back({"request lost", f});
  f = {};
  f.lateMs = 30;
  faults.push_back({"late 30 ms", f});
  f = {};
  f.lateMs = 700;
  faults.push_back({"late 700 ms", f});
  f = {};
  f.duplicated = true;
  f.duplicateLateMs = 9;
  faults.push_back({"doubled, the copy 9 ms later", f});
  f = {};
  f.wrongFirstByte = true;
  faults.push_back({"wrong first byte", f});
  f = {};
  f.foreignBefore = true;
  faults.push_back({"garbage first", f});
  for (Seek seek : {Seek::On, Seek::Off}) {
    SeekRun setup;
    setup.seek = seek;
    const RunResult clean = setup.Run();
    const Bytes oldProgram(pelk_test::RandomBytes(4 * kBlock, 4));
    for (const auto &[name, fault] : faults) {
      for (std::size_t k = 0; k < clean.sent.size(); ++k) {
        SCOPED_TRACE(std::string(name) + " at datagram " + std::to_string(k) + (seek == Seek::On ? ", seeks" : ""));
        SeekRun run = setup;
        run.faults[k] = fault;
        const RunResult result = run.Run();
        EXPECT_EQ(result.outcome, SessionOutcome::Succeeded) << result.error << " " << result.Commands();
        EXPECT_TRUE(run.FlashHoldsImage()) << result.Commands();
        EXPECT_EQ(result.backup, oldProgram) << result.Commands();
        EXPECT_EQ(result.progress.eraseRounds, 1u) << result.Commands();
      }
    }
  }
}

}  // namespace
