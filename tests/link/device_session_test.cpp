// The device session against a scripted NOR flash on a fake clock: every
// datagram the session sends is checked, and a run only succeeds when the
// flash holds the image.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fake_device.h"
#include "pelk/device_session.h"
#include "session_driver.h"

using pelk::DeviceSession;
using pelk::SessionJob;
using pelk::SessionOutcome;
using pelk::SessionStep;
using pelk_test::Drive;
using pelk_test::Fault;
using pelk_test::FakeDevice;
using pelk_test::RunOptions;
using pelk_test::RunResult;
using Bytes = std::vector<unsigned char>;

namespace {

constexpr unsigned kBlock = 16;

Bytes Random(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (unsigned char &b : bytes) b = static_cast<unsigned char>(random() & 0x7F);
  return bytes;
}

// 40 bytes of an old program, then erased flash.
Bytes OldFlash() {
  Bytes flash(256, 0xFF);
  const Bytes old = Random(40, 7);
  std::copy(old.begin(), old.end(), flash.begin());
  return flash;
}

// What the read-back keeps of OldFlash(): whole blocks before the first
// erased one (the third block holds 8 old bytes and 8 erased ones).
Bytes OldBackup() {
  const Bytes flash = OldFlash();
  return Bytes(flash.begin(), flash.begin() + 3 * kBlock);
}

// Every frame the session sends must be one the boot-loader understands, and
// every block written must carry the image's bytes.
void ExpectWellFormed(const RunResult &run, const Bytes &image, unsigned blockSize) {
  for (const pelk_test::SentDatagram &d : run.sent) {
    ASSERT_FALSE(d.bytes.empty());
    const unsigned char c = d.bytes[0];
    if (c == 'X') {
      EXPECT_EQ(d.port, 1200);
      EXPECT_EQ(d.bytes.size(), 1u);
      continue;
    }
    EXPECT_EQ(d.port, 3000);
    if (c == 'A') {
      EXPECT_EQ(d.bytes, (Bytes{'A', 0, 0}));
    } else if (c == 'g' || c == 'B') {
      ASSERT_GE(d.bytes.size(), 4u);
      const unsigned n = d.bytes[1] * 256u + d.bytes[2];
      EXPECT_EQ(d.bytes[3], 'F');
      EXPECT_GE(n, 1u);
      EXPECT_LE(n, blockSize);
      EXPECT_EQ(d.bytes.size(), c == 'g' ? 4u : n + 4u);
    } else {
      EXPECT_EQ(d.bytes.size(), 1u) << c;
      EXPECT_NE(std::string("QPbeE").find(static_cast<char>(c)), std::string::npos) << c;
    }
  }
  // Writes go in ascending order from a rewind: rebuild what they carried.
  std::size_t at = 0;
  for (const pelk_test::SentDatagram &d : run.sent) {
    if (d.bytes[0] == 'e' || d.bytes[0] == 'A') at = 0;
    if (d.bytes[0] == 'g') at += d.bytes[1] * 256u + d.bytes[2];
    if (d.bytes[0] != 'B') continue;
    const std::size_t n = d.bytes.size() - 4;
    ASSERT_LE(at + n, image.size());
    EXPECT_EQ(at % blockSize, 0u) << "blocks start on a block boundary";
    EXPECT_TRUE(std::equal(d.bytes.begin() + 4, d.bytes.end(), image.begin() + static_cast<long>(at)));
    at += n;
  }
}

struct Bench {
  Bytes image = Random(56, 1);  // blocks of 16, 16, 16 and 8
  FakeDevice device{kBlock, OldFlash()};
  pelk::SessionConfig config = pelk_test::TestConfig(SessionJob::Flash, image);

  RunResult Run(const RunOptions &options = {}) {
    DeviceSession session(config);
    RunResult run = Drive(session, device, options);
    ExpectWellFormed(run, config.image, kBlock);
    return run;
  }
  bool FlashHoldsImage() const {
    return std::equal(image.begin(), image.end(), device.Flash().begin());
  }
};

std::size_t CleanRunLength() {
  Bench bench;
  return bench.Run().sent.size();
}

// One fault at every position of a run: the run ends verified in one erase
// round with the old flash backed up, sending at most `extraSends` more
// datagrams than a clean run (0: no bound).
void ExpectSurvivedAtEveryPosition(const char *name, const Fault &fault, std::size_t extraSends) {
  const std::size_t length = CleanRunLength();
  for (std::size_t k = 0; k < length; ++k) {
    SCOPED_TRACE(std::string(name) + " at datagram " + std::to_string(k));
    Bench bench;
    bench.device.faults[k] = fault;
    const RunResult run = bench.Run();
    EXPECT_EQ(run.outcome, SessionOutcome::Succeeded) << run.error << " " << run.Commands();
    EXPECT_TRUE(bench.FlashHoldsImage());
    EXPECT_EQ(run.backup, OldBackup()) << run.Commands();
    EXPECT_EQ(run.progress.eraseRounds, 1u) << run.Commands();
    if (extraSends > 0) {
      EXPECT_LE(run.sent.size(), length + extraSends) << run.Commands();
    }
  }
}

}  // namespace

TEST(DeviceSession, CleanFlashReadsBackErasesWritesVerifiesAndRestarts) {
  Bench bench;
  const RunResult run = bench.Run();
  EXPECT_EQ(run.outcome, SessionOutcome::Succeeded);
  EXPECT_EQ(run.step, SessionStep::Done);
  EXPECT_TRUE(bench.FlashHoldsImage());
  EXPECT_TRUE(bench.device.InApplication());
  // The read-back reads everything twice: bytes are backed up only once a
  // second look read them alike.
  EXPECT_TRUE(run.CommandsMatch("XQPbAg+Ag+eABBBBAg+E")) << run.Commands();
  EXPECT_EQ(run.backup, OldBackup());
  EXPECT_EQ(run.progress.retransmissions, 0u);
  EXPECT_EQ(run.progress.timeouts, 0u);
  EXPECT_EQ(run.progress.blockSize, kBlock);
  EXPECT_EQ(run.progress.eraseRounds, 1u);
  // Neighbouring reads never ask the same length.
  unsigned previous = 0;
  for (const auto &d : run.sent) {
    if (d.bytes[0] == 'A') previous = 0;
    if (d.bytes[0] != 'g') continue;
    const unsigned n = d.bytes[1] * 256u + d.bytes[2];
    EXPECT_NE(n, previous);
    previous = n;
  }
  // The wait after 'X' before the first 'Q'.
  EXPECT_EQ(run.sent[1].atMs - run.sent[0].atMs, 500);
  // Events: every step once, in order, then Finished.
  std::vector<SessionStep> steps;
  for (const auto &e : run.events) {
    if (e.kind == pelk::SessionEvent::Kind::StepStarted) steps.push_back(e.step);
  }
  EXPECT_EQ(steps, (std::vector<SessionStep>{
                       SessionStep::Reboot, SessionStep::Programming, SessionStep::BlockSize,
                       SessionStep::ReadBack, SessionStep::Backup, SessionStep::Erase,
                       SessionStep::Write, SessionStep::Verify, SessionStep::Restart}));
  ASSERT_FALSE(run.events.empty());
  EXPECT_EQ(run.events.back().kind, pelk::SessionEvent::Kind::Finished);
}

TEST(DeviceSession, WithoutReadBackGoesStraightToTheErase) {
  Bench bench;
  bench.config.readBack = false;
  const RunResult run = bench.Run();
  EXPECT_EQ(run.outcome, SessionOutcome::Succeeded);
  EXPECT_TRUE(run.CommandsMatch("XQPbeABBBBAg+E")) << run.Commands();
  EXPECT_FALSE(run.backupAsked);
}

// One datagram lost at every position of the run, in either direction: the
// run still ends with the image in flash, one erase round, and the backup of
// the old flash intact.
TEST(DeviceSession, SurvivesALossAtEveryPositionInEitherDirection) {
  const std::size_t length = CleanRunLength();
  for (std::size_t k = 0; k < length; ++k) {
    for (int direction = 0; direction < 2; ++direction) {
      SCOPED_TRACE("datagram " + std::to_string(k) + (direction == 0 ? " lost" : ", reply lost"));
      Bench bench;
      Fault fault;
      (direction == 0 ? fault.requestLost : fault.replyLost) = true;
      bench.device.faults[k] = fault;
      const RunResult run = bench.Run();
      EXPECT_EQ(run.outcome, SessionOutcome::Succeeded) << run.error << " " << run.Commands();
      EXPECT_TRUE(bench.FlashHoldsImage()) << run.Commands();
      EXPECT_EQ(run.backup, OldBackup());
      EXPECT_EQ(run.progress.eraseRounds, 1u) << run.Commands();
      if (k > 0 || direction == 0) {
        EXPECT_GE(run.progress.timeouts, 1u) << run.Commands();
      }
      EXPECT_EQ(run.sent.back().bytes[0], 'E');
    }
  }
}

// Late, doubled, empty, foreign and misshapen replies at every position.
TEST(DeviceSession, SurvivesOddRepliesAtEveryPosition) {
  struct Case {
    const char *name;
    Fault fault;
  };
  std::vector<Case> cases;
  Fault f;
  f.lateMs = 30;  // past the floor, before the quiet period ends
  cases.push_back({"late 30 ms", f});
  f = {};
  f.lateMs = 700;  // long after the session moved on
  cases.push_back({"late 700 ms", f});
  f = {};
  f.duplicated = true;
  cases.push_back({"duplicated", f});
  f = {};
  f.duplicated = true;
  f.duplicateLateMs = 9;
  cases.push_back({"duplicated, the copy 9 ms later", f});
  f = {};
  f.emptyBefore = true;
  cases.push_back({"empty datagram first", f});
  f = {};
  f.foreignBefore = true;
  cases.push_back({"garbage first", f});
  f = {};
  f.wrongFirstByte = true;
  cases.push_back({"wrong first byte", f});

  for (const Case &c : cases) ExpectSurvivedAtEveryPosition(c.name, c.fault, 0);
}

// A slow reply is not a lost one: late by 1.5, 3 and 10 round trips, or
// doubled (at once or later), at every position of the run. Each run ends
// verified, with the old flash backed up, and sends a bounded number of
// datagrams more than a clean run (a late reply in the read-back may cost
// a pass and its second look).
TEST(DeviceSession, LateAndDoubledRepliesAtEveryPositionNeverCostTheRun) {
  const int roundTripMs = 2 * Bench().device.replyDelayMs;
  struct Case {
    const char *name;
    Fault fault;
  };
  std::vector<Case> cases;
  for (const double trips : {1.5, 3.0, 10.0}) {
    Fault f;
    f.lateMs = static_cast<int>(trips * roundTripMs);
    cases.push_back({trips == 1.5 ? "late 1.5 round trips" : trips == 3 ? "late 3 round trips"
                                                                         : "late 10 round trips",
                     f});
  }
  for (const int copyLateMs : {0, 3, 40}) {
    Fault f;
    f.duplicated = true;
    f.duplicateLateMs = copyLateMs;
    cases.push_back({copyLateMs == 0 ? "doubled at once" : copyLateMs == 3 ? "doubled 3 ms later"
                                                                            : "doubled 40 ms later",
                     f});
  }
  for (const Case &c : cases) ExpectSurvivedAtEveryPosition(c.name, c.fault, 18);
}

// The console flasher waits 1.5 s for every reply; a device that takes
// nearly that long for each one is flashed too, however slowly.
TEST(DeviceSession, ADeviceThatAnswersWithinTheConsolesWaitIsFlashed) {
  for (const int oneWayMs : {50, 350, 700}) {
    SCOPED_TRACE("round trip " + std::to_string(2 * oneWayMs) + " ms");
    Bench bench;
    bench.device.replyDelayMs = oneWayMs;
    const RunResult run = bench.Run();
    EXPECT_EQ(run.outcome, SessionOutcome::Succeeded) << run.error << " " << run.Commands();
    EXPECT_TRUE(bench.FlashHoldsImage());
    EXPECT_EQ(run.backup, OldBackup());
    EXPECT_EQ(run.progress.eraseRounds, 1u);
  }
}

// Devices whose timing repeats (every k-th reply late) or whose replies come
// twice on a lossy link: every run ends verified with the old flash backed
// up exactly, however many rewinds it takes.
TEST(DeviceSession, RepeatingLateRepliesAndCopiesOnALossyLinkNeverCostTheRun) {
  struct Case {
    const char *name;
    unsigned lateEvery;
    int lateMs;
    unsigned copyPercent;
    unsigned lossPercent;
  };
  const Case cases[] = {
      {"every 5th reply 400 ms late", 5, 400, 0, 0},
      {"every 7th reply 150 ms late", 7, 150, 0, 0},
      {"every 13th reply 400 ms late", 13, 400, 0, 0},
      {"8 % copies 15-45 ms later, 4 % loss each way", 0, 0, 8, 4},
      {"2 % copies 15-45 ms later, 4 % loss each way", 0, 0, 2, 4},
  };
  for (const Case &c : cases) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      Bytes flash = Random(2048, seed + 100);
      std::fill(flash.begin() + 1280, flash.end(), 0xFF);
      FakeDevice device(64, flash);
      device.lateEvery = c.lateEvery;
      device.lateEveryMs = c.lateMs;
      std::mt19937 random(seed);
      for (std::size_t k = 0; k < 20000; ++k) {
        Fault f;
        f.requestLost = random() % 100 < c.lossPercent;
        f.replyLost = random() % 100 < c.lossPercent;
        if (random() % 100 < c.copyPercent) {
          f.duplicated = true;
          f.duplicateLateMs = 15 + static_cast<int>(random() % 31);
        }
        device.faults[k] = f;
      }
      const Bytes image = Random(1536, seed);
      DeviceSession session(pelk_test::TestConfig(SessionJob::Flash, image));
      const RunResult run = Drive(session, device);
      EXPECT_EQ(run.outcome, SessionOutcome::Succeeded) << run.error;
      EXPECT_TRUE(std::equal(image.begin(), image.end(), device.Flash().begin()));
      EXPECT_EQ(run.backup, Bytes(flash.begin(), flash.begin() + 1280));
    }
  }
}

// Copies of read replies, on a lossy link: a copy of a reply read where
// the pointer can only have moved over bytes read twice alike, none of them
// the copy's, is no read taken twice, and forks nothing. Forked at every
// copy, the pointer of the second look had more places than a pass could
// settle, and about one run in eleven ended "no progress".
TEST(DeviceSession, ReplyCopiesOverBytesReadTwiceNeverStallTheReadBack) {
  unsigned failed = 0;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Bytes flash = Random(2048, seed + 100);
    std::fill(flash.begin() + 1280, flash.end(), 0xFF);
    FakeDevice device(64, flash);
    std::mt19937 random(seed);
    for (std::size_t k = 0; k < 20000; ++k) {
      Fault f;
      f.requestLost = random() % 100 < 4;
      f.replyLost = random() % 100 < 4;
      if (random() % 100 < 8) {
        f.duplicated = true;
        f.duplicateLateMs = 15 + static_cast<int>(random() % 31);
      }
      device.faults[k] = f;
    }
    DeviceSession session(pelk_test::TestConfig(SessionJob::Backup, {}));
    const RunResult run = Drive(session, device);
    EXPECT_EQ(run.outcome, SessionOutcome::Succeeded) << run.error;
    EXPECT_EQ(run.backup, Bytes(flash.begin(), flash.begin() + 1280));
    failed += run.outcome != SessionOutcome::Succeeded;
  }
  EXPECT_EQ(failed, 0u);
}

// A write that commits a flash page is slow at every page start. Only its
// first occurrence may cost a rewind; from then on it is waited for.
TEST(DeviceSession, ASlowWriteAtEveryPageStartIsWaitedFor) {
  for (const int commitMs : {30, 150, 400, 1000}) {
    SCOPED_TRACE("page commit " + std::to_string(commitMs) + " ms");
    Bench bench;
    bench.image = Random(16 * 24, 9);  // 24 blocks, 6 pages of 4 blocks
    bench.config.image = bench.image;
    bench.device = FakeDevice(kBlock, Bytes(512, 0xFF));
    bench.config.readBack = false;
    bench.device.pageBytes = 4 * kBlock;
    bench.device.pageCommitMs = commitMs;
    const RunResult run = bench.Run();
    EXPECT_EQ(run.outcome, SessionOutcome::Succeeded) << run.error << " " << run.Commands();
    EXPECT_TRUE(bench.FlashHoldsImage());
    EXPECT_EQ(run.progress.eraseRounds, 1u);
    // From the second page on, every block is written once, without a
    // rewind: the last rewind of the write comes before the 24 - 4 blocks
    // of pages 2 to 6.
    const std::string commands = run.Commands();
    const std::string writing = commands.substr(0, commands.rfind('A'));
    const std::string afterLastRewind = writing.substr(writing.rfind('A') + 1);
    EXPECT_GE(std::count(afterLastRewind.begin(), afterLastRewind.end(), 'B'), 20) << commands;
    EXPECT_LE(std::count(writing.begin(), writing.end(), 'B'), 24 + 4) << commands;
  }
}

// The reply to a block comes so late that the rewind's 'A' already went
// out: the stale reply is not taken for the next block's, and the run ends
// verified with nothing written out of place.
TEST(DeviceSession, ABlockReplyThatComesAfterTheRewindIsNotTakenForTheNextBlock) {
  for (const int lateMs : {10, 25, 60, 300}) {
    SCOPED_TRACE("late " + std::to_string(lateMs) + " ms");
    Bench bench;
    bench.config.readBack = false;
    // X Q P b e A B0 B1 B2 B3: the reply to B1 comes late.
    Fault f;
    f.lateMs = lateMs;
    bench.device.faults[7] = f;
    const RunResult run = bench.Run();
    EXPECT_EQ(run.outcome, SessionOutcome::Succeeded) << run.error << " " << run.Commands();
    EXPECT_TRUE(bench.FlashHoldsImage()) << run.Commands();
    EXPECT_EQ(run.progress.eraseRounds, 1u) << run.Commands();
  }
}

TEST(DeviceSession, EmptyAndForeignDatagramsAreCountedNotTaken) {
  Bench bench;
  Fault f;
  f.emptyBefore = true;
  f.foreignBefore = true;
  for (std::size_t k = 1; k < 10; ++k) bench.device.faults[k] = f;
  const RunResult run = bench.Run();
  EXPECT_EQ(run.outcome, SessionOutcome::Succeeded);
  EXPECT_EQ(run.progress.ignored, 18u);
  EXPECT_EQ(run.progress.retransmissions, 0u);
}

TEST(DeviceSession, ALyingEraseIsCaughtAndASecondRoundFixesIt) {
  Bench bench;
  bench.device.lyingErases = 1;
  const RunResult run = bench.Run();
  EXPECT_EQ(run.outcome, SessionOutcome::Succeeded) << run.error;
  EXPECT_TRUE(bench.FlashHoldsImage());
  EXPECT_EQ(run.Count('e'), 2u);
  EXPECT_EQ(run.progress.eraseRounds, 2u);
  EXPECT_TRUE(run.HasNote("erase round 2 of 2")) << run.Commands();
}

// A difference alone is the device's doing (an erase that did not take):
// the second round goes out as the first did, without the copies' guard.
// A copied reply seen before the difference may have caused it, and keeps
// the guard on the second round's 1-byte requests.
TEST(DeviceSession, ASecondRoundGuardsOnlyWhenTheRunSawACopy) {
  const auto guardWaits = [](const RunResult &run) {
    return run.progress.waitedMs[static_cast<std::size_t>(pelk::Timer::CopyGuard)];
  };
  Bench clean;
  const RunResult once = clean.Run();
  ASSERT_EQ(once.outcome, SessionOutcome::Succeeded) << once.error;
  struct Case {
    const char *name;
    bool copyBefore;  // the backup's first read answered twice
  };
  for (const Case &c : {Case{"a lying erase alone", false}, Case{"a lying erase after a copy", true}}) {
    SCOPED_TRACE(c.name);
    Bench bench;
    bench.device.lyingErases = 1;
    if (c.copyBefore) {
      bench.device.faults[5].duplicated = true;
      bench.device.faults[5].duplicateLateMs = 3;
    }
    const RunResult run = bench.Run();
    ASSERT_EQ(run.outcome, SessionOutcome::Succeeded) << run.error;
    EXPECT_TRUE(bench.FlashHoldsImage());
    EXPECT_EQ(run.progress.eraseRounds, 2u);
    if (c.copyBefore) {
      EXPECT_GT(run.progress.duplicates, 0u);
      EXPECT_GT(guardWaits(run), 0);
    } else {
      EXPECT_EQ(guardWaits(run), 0) << run.Commands();
      // A second erase, write and verify: about the first round's time again.
      EXPECT_LT(run.endMs, 2 * once.endMs + 500) << once.endMs;
    }
  }
}

// A device whose flash stays wrong: two erase rounds, then the run fails and
// the device is left in its boot-loader, to be flashed again.
TEST(DeviceSession, AFlashThatStaysWrongFailsAfterTheSecondRound) {
  struct Case {
    const char *name;
    unsigned lyingErases;
    long badByte;
    bool flashHoldsImage;  // the byte only reads back wrong
    const char *error;     // empty: any
    long firstDifference;
  };
  const Case cases[] = {
      {"an erase that never erases", 100, -1, false, "", -1},
      {"a byte that reads back wrong", 0, 0x21, true, "verify: 0x0021 differs", 0x21},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    bench.device.lyingErases = c.lyingErases;
    bench.device.badByte = c.badByte;
    const RunResult run = bench.Run();
    EXPECT_EQ(run.outcome, SessionOutcome::Failed);
    EXPECT_EQ(bench.FlashHoldsImage(), c.flashHoldsImage);
    EXPECT_EQ(run.Count('e'), 2u);
    EXPECT_EQ(run.Count('E'), 0u);
    EXPECT_FALSE(bench.device.InApplication());
    EXPECT_TRUE(run.CommandsMatch("XQPbAg+Ag+eAB+Ag+Ag+eAB*Ag+Ag+"))
        << run.Commands();
    if (c.firstDifference >= 0) {
      EXPECT_EQ(run.step, SessionStep::Verify);
      EXPECT_EQ(run.error, c.error);
      EXPECT_EQ(run.firstDifference, c.firstDifference);
    } else {
      EXPECT_GE(run.firstDifference, 0);
      EXPECT_LT(run.firstDifference, 56);
    }
  }
}

TEST(DeviceSession, AWriteThatDidNotStickIsWrittenAgainAfterAnErase) {
  Bench bench;
  bench.device.lostWrites = {2};
  const RunResult run = bench.Run();
  EXPECT_EQ(run.outcome, SessionOutcome::Succeeded) << run.error;
  EXPECT_TRUE(bench.FlashHoldsImage());
  EXPECT_EQ(run.progress.eraseRounds, 2u);
  EXPECT_EQ(run.firstDifference, 32);
}

// A lost reply in the write and in the verify, without a read-back:
// X Q P b e A B0 B1 B2 B3 A g0 g1 ...
// - the third block's: rewind, read the blocks already written, write it again;
// - the second read's: the next reply shows where the pointer is, and the
//   bytes skipped are read in one more, shorter pass at the end.
TEST(DeviceSession, ALostReplyIsResumedWithoutStartingOver) {
  struct Case {
    std::size_t datagram;
    const char *commands;
    const char *note;
  };
  const Case cases[] = {
      {8, "XQPbeABBBAg+BBAg+E", "no answer to the block at 0x0020: rewinding to resume"},
      {12, "XQPbeABBBBAg+Ag+E", "no answer to 'g' at 0x000F"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.note);
    Bench bench;
    bench.config.readBack = false;
    Fault f;
    f.replyLost = true;
    bench.device.faults[c.datagram] = f;
    const RunResult run = bench.Run();
    EXPECT_EQ(run.outcome, SessionOutcome::Succeeded) << run.error;
    EXPECT_TRUE(bench.FlashHoldsImage());
    EXPECT_TRUE(run.CommandsMatch(c.commands)) << run.Commands();
    EXPECT_TRUE(run.HasNote(c.note));
    // Only a block is ever sent again; a read is followed by the next one.
    EXPECT_EQ(run.progress.retransmissions, c.datagram == 8 ? 1u : 0u);
    EXPECT_EQ(run.progress.timeouts, 1u);
    std::size_t lastPass = 0;
    for (const auto &d : run.sent) {
      if (d.bytes[0] == 'A') lastPass = 0;
      if (d.bytes[0] == 'g') lastPass += d.bytes[1] * 256u + d.bytes[2];
    }
    if (c.datagram == 12) {
      EXPECT_LT(lastPass, bench.image.size());
    }
  }
}

TEST(DeviceSession, NoBootLoaderWithinTheDeadlineFails) {
  Bench bench;
  bench.device.bootMs = -1;
  const RunResult run = bench.Run();
  EXPECT_EQ(run.outcome, SessionOutcome::Failed);
  EXPECT_EQ(run.step, SessionStep::Reboot);
  EXPECT_EQ(run.error, "no answer to 'Q' within the boot deadline");
  EXPECT_EQ(run.endMs, 10000);
  // 'X' again after every 1 s of silence (at the next 'Q' timeout), with
  // no pause after it.
  EXPECT_GE(run.Count('X'), 9u);
  EXPECT_LE(run.Count('X'), 10u);
  std::int64_t lastX = -1;
  for (std::size_t i = 0; i < run.sent.size(); ++i) {
    if (run.sent[i].bytes[0] != 'X') continue;
    if (lastX >= 0) {
      EXPECT_GE(run.sent[i].atMs - lastX, 1000);
      EXPECT_LE(run.sent[i].atMs - lastX, 1200);
      ASSERT_LT(i + 1, run.sent.size());
      EXPECT_EQ(run.sent[i + 1].bytes[0], 'Q');
      EXPECT_EQ(run.sent[i + 1].atMs, run.sent[i].atMs);
    }
    lastX = run.sent[i].atMs;
  }
  EXPECT_EQ(run.Count('P'), 0u);
  EXPECT_TRUE(run.HasNote("reboot request sent again"));
}

TEST(DeviceSession, ALostRebootRequestIsSentAgain) {
  Bench bench;
  Fault f;
  f.requestLost = true;
  bench.device.faults[0] = f;
  const RunResult run = bench.Run();
  EXPECT_EQ(run.outcome, SessionOutcome::Succeeded);
  EXPECT_EQ(run.Count('X'), 2u);
  EXPECT_EQ(run.sent[0].atMs, 0);
  // About a second later, and the boot-loader is asked for at once: the
  // loss costs about that second, not two and another pause.
  Bench clean;
  EXPECT_LE(run.endMs - clean.Run().endMs, 1200);
}

// A device that stops answering: each exchange is sent exactly `attempts`
// times, and the device is restarted only when nothing was erased.
TEST(DeviceSession, ASilentDeviceFailsAfterExactlyTheAttempts) {
  struct Case {
    std::size_t from;  // datagrams from here on get no reply
    unsigned char command;
    SessionStep step;
    const char *error;
    bool restarted;
  };
  const Case cases[] = {
      {2, 'P', SessionStep::Programming, "no answer to 'P'", true},
      {3, 'b', SessionStep::BlockSize, "no answer to 'b'", true},
      {4, 'e', SessionStep::Erase, "no answer to 'e'", false},
      {5, 'A', SessionStep::Write, "no answer to 'A'", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.error);
    Bench bench;
    bench.config.readBack = false;
    Fault f;
    f.replyLost = true;
    for (std::size_t k = c.from; k < c.from + 40; ++k) bench.device.faults[k] = f;
    const RunResult run = bench.Run();
    EXPECT_EQ(run.outcome, SessionOutcome::Failed);
    EXPECT_EQ(run.step, c.step);
    EXPECT_EQ(run.error, c.error);
    EXPECT_EQ(run.Count(c.command), 8u);
    const unsigned restarts = run.Count('E');
    EXPECT_EQ(restarts > 0, c.restarted) << run.Commands();
    EXPECT_EQ(run.progress.retransmissions, 7u + (restarts > 0 ? restarts - 1 : 0u));
    // It gave up (the first 'E', or the end) no sooner than the console's
    // one wait would have; the unanswered 'E' too, but not much later.
    const auto first = std::find_if(run.sent.begin(), run.sent.end(),
                                    [&](const pelk_test::SentDatagram &d) { return d.bytes[0] == c.command; });
    const auto restart = std::find_if(run.sent.begin(), run.sent.end(),
                                      [](const pelk_test::SentDatagram &d) { return d.bytes[0] == 'E'; });
    ASSERT_NE(first, run.sent.end());
    EXPECT_GE((restart != run.sent.end() ? restart->atMs : run.endMs) - first->atMs, 1500);
    if (restart != run.sent.end()) {
      EXPECT_GE(run.endMs - restart->atMs, 1500);
      EXPECT_LE(run.endMs - restart->atMs, 2000);  // one wait of the ceiling at most
    }
  }
}

TEST(DeviceSession, ABadAnswerIsQuotedPrintably) {
  Bench bench;
  Fault f;
  f.wrongFirstByte = true;  // CR becomes "-"... 0x0D ^ 0x20 = 0x2D
  for (std::size_t k = 2; k < 10; ++k) bench.device.faults[k] = f;
  const RunResult run = bench.Run();
  EXPECT_EQ(run.outcome, SessionOutcome::Failed);
  EXPECT_EQ(run.step, SessionStep::Programming);
  EXPECT_EQ(run.error, "bad answer to 'P': -");
}

TEST(DeviceSession, AFailedBackupNeverErases) {
  Bench bench;
  RunOptions options;
  options.backupSucceeds = false;
  const RunResult run = bench.Run(options);
  EXPECT_EQ(run.outcome, SessionOutcome::Failed);
  EXPECT_EQ(run.step, SessionStep::Backup);
  EXPECT_EQ(run.error, "backup: disk full");
  EXPECT_EQ(run.Count('e'), 0u);
  EXPECT_EQ(run.Count('B'), 0u);
  EXPECT_EQ(run.sent.back().bytes[0], 'E');
  EXPECT_TRUE(bench.device.InApplication());
  EXPECT_EQ(bench.device.Flash(), OldFlash());
}

// The device restarts after its CR to 'E', so after a lost CR no resend is
// answered: a verified flash still succeeds, unconfirmed, once the console's
// 1.5 s since the first 'E' have passed, not after eight sends with growing
// gaps. A lost 'E' request is sent again at once and confirmed.
TEST(DeviceSession, ALostRestartCostsNoMoreThanTheConsolesWait) {
  struct Case {
    const char *name;
    bool requestLost, replyLost;
    bool confirmed;
    std::int64_t minMs, maxMs;  // from the first 'E' to the end
  };
  const Case cases[] = {
      {"the CR lost", false, true, false, 1500, 1510},
      {"the request lost", true, false, true, 1, 50},
  };
  const std::size_t length = CleanRunLength();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    bench.device.faults[length - 1].requestLost = c.requestLost;
    bench.device.faults[length - 1].replyLost = c.replyLost;
    const RunResult run = bench.Run();
    EXPECT_EQ(run.outcome, SessionOutcome::Succeeded);
    EXPECT_TRUE(bench.device.InApplication());
    EXPECT_EQ(run.HasNote("restart not confirmed"), !c.confirmed);
    ASSERT_EQ(run.sent[length - 1].bytes[0], 'E');
    EXPECT_GE(run.Count('E'), 2u);  // sent again, in case the request was lost
    const std::int64_t restartMs = run.endMs - run.sent[length - 1].atMs;
    EXPECT_GE(restartMs, c.minMs);
    EXPECT_LE(restartMs, c.maxMs);
  }
}

// What the first exchanges cost when a datagram is lost: the erase's first
// send waits the console's 1.5 s, not the 5 s of its resends, and the first
// 'Q' answered gives the control exchanges their round trip, so a lost 'P'
// is sent again within a few round trips. A device whose erase takes
// longer than the console waits still gets its flash.
TEST(DeviceSession, TheFirstExchangesLoseLittleToALoss) {
  struct Case {
    const char *name;
    std::size_t at;  // X Q P b e ...
    bool requestLost, replyLost;
    int eraseMs;
    unsigned char command;
    std::int64_t minGapMs, maxGapMs;  // between its first two sends
    bool firstFindReplyLost = false;  // 'Q' answered only to its second send
  };
  const Case cases[] = {
      {"the 'e' request lost", 4, true, false, 30, 'e', 1500, 1600},
      {"the 'e' reply lost", 4, false, true, 30, 'e', 1500, 1600},
      {"an erase that takes 3 s", 4, false, false, 3000, 'e', 1500, 1600},
      {"the 'P' reply lost", 2, false, true, 30, 'P', 1, 50},
      {"the 'P' reply lost after the first 'Q''s", 3, false, true, 30, 'P', 1, 50, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    bench.config.readBack = false;
    bench.device.eraseMs = c.eraseMs;
    bench.device.faults[1].replyLost = c.firstFindReplyLost;
    bench.device.faults[c.at].requestLost = c.requestLost;
    bench.device.faults[c.at].replyLost = c.replyLost;
    const RunResult run = bench.Run();
    EXPECT_EQ(run.outcome, SessionOutcome::Succeeded) << run.error << " " << run.Commands();
    EXPECT_TRUE(bench.FlashHoldsImage());
    std::vector<std::int64_t> sends;
    for (const pelk_test::SentDatagram &d : run.sent) {
      if (d.bytes[0] == c.command) sends.push_back(d.atMs);
    }
    ASSERT_GE(sends.size(), 2u) << run.Commands();
    EXPECT_GE(sends[1] - sends[0], c.minGapMs);
    EXPECT_LE(sends[1] - sends[0], c.maxGapMs);
  }
}

TEST(DeviceSession, BlockSizeLimits) {
  struct Case {
    unsigned size;
    bool usable;
  };
  for (const Case c : {Case{0, false}, Case{1, true}, Case{2, true}, Case{3, true},
                       Case{1020, true}, Case{1021, false}, Case{0xFFFF, false}}) {
    SCOPED_TRACE(c.size);
    Bench bench;
    bench.device = FakeDevice(c.size, OldFlash());
    DeviceSession session(bench.config);
    const RunResult run = Drive(session, bench.device);
    if (c.usable) {
      ExpectWellFormed(run, bench.image, c.size);
      EXPECT_EQ(run.outcome, SessionOutcome::Succeeded) << run.error;
      EXPECT_TRUE(bench.FlashHoldsImage());
    } else {
      EXPECT_EQ(run.outcome, SessionOutcome::Failed);
      EXPECT_EQ(run.step, SessionStep::BlockSize);
      EXPECT_EQ(run.error, "block size " + std::to_string(c.size) + " is unusable");
      EXPECT_TRUE(run.CommandsMatch("XQPbE")) << run.Commands();
    }
  }
}

TEST(DeviceSession, ReadBackKeepsWholeBlocksUpToTheFirstErasedOne) {
  struct Case {
    const char *name;
    unsigned blockSize;
    Bytes flash;
    std::size_t kept;
  };
  Bytes erased(4096, 0xFF);
  Bytes threeBlocks = erased;
  std::fill(threeBlocks.begin(), threeBlocks.begin() + 3 * 256, 0x12);
  Bytes gap = threeBlocks;
  std::fill(gap.begin() + 5 * 256, gap.begin() + 6 * 256, 0x34);  // data after an erased block
  Bytes full(0x10000, 0x56);
  const Case cases[] = {
      {"erased from the start: the one block stays", 256, erased, 256},
      {"three blocks, then erased", 256, threeBlocks, 768},
      {"an erased block ends it even with data after it", 256, gap, 768},
      {"never erased: at most 57 blocks of 1000", 1000, full, 57000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevice device(c.blockSize, c.flash);
    DeviceSession session(pelk_test::TestConfig(SessionJob::Backup, {}));
    const RunResult run = Drive(session, device);
    EXPECT_EQ(run.outcome, SessionOutcome::Succeeded);
    ASSERT_EQ(run.backup.size(), c.kept);
    EXPECT_TRUE(std::equal(run.backup.begin(), run.backup.end(), c.flash.begin()));
    EXPECT_EQ(run.Count('e'), 0u);
    EXPECT_EQ(run.Count('B'), 0u);
    EXPECT_EQ(run.sent.back().bytes[0], 'E');
  }
}

TEST(DeviceSession, VerifyJobReportsTheFirstDifference) {
  Bench bench;
  Bytes flash = OldFlash();
  std::copy(bench.image.begin(), bench.image.end(), flash.begin());
  {
    FakeDevice device(kBlock, flash);
    DeviceSession session(pelk_test::TestConfig(SessionJob::Verify, bench.image));
    const RunResult run = Drive(session, device);
    EXPECT_EQ(run.outcome, SessionOutcome::Succeeded);
    EXPECT_TRUE(run.CommandsMatch("XQPbAg+E")) << run.Commands();
    EXPECT_EQ(run.firstDifference, -1);
  }
  flash[0x25] ^= 0x01;
  flash[0x31] ^= 0x01;
  FakeDevice device(kBlock, flash);
  DeviceSession session(pelk_test::TestConfig(SessionJob::Verify, bench.image));
  const RunResult run = Drive(session, device);
  EXPECT_EQ(run.outcome, SessionOutcome::Failed);
  EXPECT_EQ(run.step, SessionStep::Verify);
  EXPECT_EQ(run.error, "verify: 0x0025 differs");
  EXPECT_EQ(run.firstDifference, 0x25);
  EXPECT_EQ(run.sent.back().bytes[0], 'E');
  EXPECT_EQ(run.Count('e') + run.Count('B'), 0u);
  EXPECT_EQ(device.Flash(), flash);

  // Before a flash that follows at once, the difference leaves the device in
  // its boot-loader.
  pelk::SessionConfig staying = pelk_test::TestConfig(SessionJob::Verify, bench.image);
  staying.stayOnDifference = true;
  FakeDevice again(kBlock, flash);
  DeviceSession check(staying);
  const RunResult checked = Drive(check, again);
  EXPECT_EQ(checked.firstDifference, 0x25);
  EXPECT_EQ(checked.Count('E'), 0u) << checked.Commands();

  // The flash then takes it over in its boot-loader: 'Q' at once.
  pelk::SessionConfig following = pelk_test::TestConfig(SessionJob::Flash, bench.image);
  following.inBootloader = true;
  DeviceSession takeOver(following);
  const RunResult flashed = Drive(takeOver, again);
  EXPECT_EQ(flashed.outcome, SessionOutcome::Succeeded);
  EXPECT_EQ(flashed.Count('X'), 0u) << flashed.Commands();
  ASSERT_FALSE(flashed.sent.empty());
  EXPECT_EQ(flashed.sent.front().bytes[0], 'Q');
  EXPECT_EQ(flashed.sent.front().atMs, 0) << "no pause before the first 'Q'";
}

// A blank unit's check: its first block differs, so the verify ends at once
// with the difference. One or two requests or replies lost among its first
// exchanges (1 % each way on a line) still end it so, never as "no answer",
// and the replies that did come count as no timeout: a reply that differs
// after a doubt is the device's answer, read again from 0.
TEST(DeviceSession, ABlankUnitsCheckFindsTheDifferenceDespiteLosses) {
  const Bytes image = Random(56, 1);
  const Bytes blank(256, 0xFF);
  pelk::SessionConfig config = pelk_test::TestConfig(SessionJob::Verify, image);
  config.stayOnDifference = true;
  const auto check = [&](const std::map<std::size_t, pelk_test::Fault> &faults, const std::string &what) {
    SCOPED_TRACE(what);
    FakeDevice device(kBlock, blank);
    device.faults = faults;
    DeviceSession session(config);
    const RunResult run = Drive(session, device);
    EXPECT_EQ(run.outcome, SessionOutcome::Failed) << run.Commands();
    EXPECT_EQ(run.error, "verify: 0x0000 differs") << run.Commands();
    EXPECT_EQ(run.firstDifference, 0);
    EXPECT_LE(run.progress.timeouts, faults.size()) << run.Commands();
  };
  constexpr std::size_t kFirst = 4;  // after X Q P b: the reads and their rewinds
  constexpr std::size_t kLast = 16;
  for (std::size_t one = kFirst; one < kLast; ++one) {
    for (const bool request : {true, false}) {
      pelk_test::Fault lost;
      (request ? lost.requestLost : lost.replyLost) = true;
      check({{one, lost}}, std::to_string(one) + (request ? " request" : " reply") + " lost");
      for (std::size_t two = one + 1; two < kLast; ++two) {
        check({{one, lost}, {two, lost}}, std::to_string(one) + " and " + std::to_string(two) +
                                              (request ? " requests" : " replies") + " lost");
      }
    }
  }
}

// What a read-back of `flash` must save: whole blocks up to the first
// erased one (past the flash everything reads erased).
Bytes TrueBackup(Bytes flash, unsigned blockSize) {
  flash.resize(flash.size() + blockSize, 0xFF);
  for (std::size_t start = 0; start + blockSize <= flash.size(); start += blockSize) {
    if (std::all_of(flash.begin() + static_cast<long>(start), flash.begin() + static_cast<long>(start + blockSize),
                    [](unsigned char b) { return b == 0xFF; })) {
      return Bytes(flash.begin(), flash.begin() + static_cast<long>(start == 0 ? blockSize : start));
    }
  }
  return {};
}

// Random faults on images with repeated blocks (where placing a reply by its
// bytes is hardest). A success while the flash differs from the image, and
// a backup handed over that differs from the device's old flash, fail the
// test.
struct SoakMix {
  unsigned maxLossPercent;
  bool misbehaving;  // late, doubled, empty and foreign replies too
  bool deviceFaults;  // lying erases and writes that do not stick
  bool requestDuplicates = false;  // requests that reach the device twice
  // On some runs every k-th reply late while the device goes on, so later
  // replies overtake it.
  bool lateWhileGoingOn = false;
  // Block sizes from smallestBlock, blockSizes of them; images, old programs
  // and flash sizeScale times as large.
  unsigned smallestBlock = 4;
  unsigned blockSizes = 13;
  unsigned sizeScale = 1;
};

struct SoakTally {
  unsigned runs = 0, succeeded = 0, cleanRuns = 0, cleanSucceeded = 0, backups = 0;
  unsigned falseSuccesses = 0, wrongBackups = 0;
  std::vector<std::string> faults;  // "run R (block size B): what"
};

// traceRun: the run whose datagrams and notes are printed (-1: none).
SoakTally Soak(const SoakMix &mix, unsigned runs, unsigned seed, long traceRun = -1) {
  std::mt19937 random(seed);
  SoakTally tally;
  for (unsigned run = 0; run < runs; ++run) {
    const unsigned blockSize = mix.smallestBlock + random() % mix.blockSizes;
    Bytes image = Random((40 + random() % 120) * mix.sizeScale, seed + run);
    for (std::size_t i = 0; i + blockSize <= image.size(); i += blockSize) {
      const auto at = [&](std::size_t k) { return image.begin() + static_cast<long>(k); };
      const unsigned kind = random() % 4;
      if (kind == 0) std::fill(at(i), at(i + blockSize), 0xFF);
      if (kind == 1 && i >= blockSize) std::copy(at(i - blockSize), at(i), at(i));
    }
    // An old program of repeated and erased blocks too, then erased flash.
    Bytes oldFlash = Random(512 * mix.sizeScale, seed + run + 1000);
    const std::size_t oldSize = (24 + random() % 200) * mix.sizeScale;
    for (std::size_t i = 0; i + blockSize <= oldSize; i += blockSize) {
      if (random() % 4 == 0 && i >= blockSize) {
        std::copy(oldFlash.begin() + static_cast<long>(i - blockSize), oldFlash.begin() + static_cast<long>(i),
                  oldFlash.begin() + static_cast<long>(i));
      }
    }
    std::fill(oldFlash.begin() + static_cast<long>(oldSize), oldFlash.end(), 0xFF);
    FakeDevice device(blockSize, oldFlash);
    if (mix.deviceFaults) {
      if (random() % 8 == 0) device.lyingErases = 1 + random() % 2;
      for (unsigned w = 0; w < 3; ++w) {
        if (random() % 4 == 0) device.lostWrites.insert(random() % 30);
      }
    }
    if (mix.lateWhileGoingOn && random() % 3 == 0) {
      constexpr unsigned kEvery[] = {5, 7, 13};
      device.lateEvery = kEvery[random() % 3];
      device.lateEveryMs = 150 + static_cast<int>(random() % 251);
    }
    const unsigned lossPercent = random() % (mix.maxLossPercent + 1);
    for (std::size_t k = 0; k < 4000; ++k) {
      Fault f;
      f.requestLost = random() % 100 < lossPercent;
      f.replyLost = random() % 100 < lossPercent;
      if (mix.misbehaving) {
        if (random() % 40 == 0) f.lateMs = static_cast<int>(random() % 300);
        if (random() % 40 == 0) {
          f.duplicated = true;
          f.duplicateLateMs = static_cast<int>(random() % 200);
        }
        f.emptyBefore = random() % 50 == 0;
        f.foreignBefore = random() % 50 == 0;
      }
      if (mix.requestDuplicates && random() % 40 == 0) {
        f.requestDuplicated = true;
        f.requestCopyLateMs = static_cast<int>(random() % 3 == 0 ? 0 : random() % 200);
      }
      device.faults[k] = f;
    }
    pelk::SessionConfig config = pelk_test::TestConfig(SessionJob::Flash, image);
    config.readBack = random() % 2 == 0;
    std::vector<std::string> log;
    if (static_cast<long>(run) == traceRun) {
      device.log = &log;
      device.echoLog = true;
      std::fprintf(stderr, "run %u: block size %u, image %zu bytes, old flash %zu bytes\n", run, blockSize,
                   image.size(), oldSize);
      for (std::size_t i = 0; i < oldSize + blockSize; ++i)
        std::fprintf(stderr, "%02x%s", oldFlash[i], (i + 1) % blockSize == 0 ? "\n" : "");
      std::fprintf(stderr, "\nimage:\n");
      for (std::size_t i = 0; i < image.size(); ++i)
        std::fprintf(stderr, "%zu:%02x%s", i, image[i], (i + 1) % blockSize == 0 ? "\n" : " ");
      std::fprintf(stderr, "\n");
    }
    DeviceSession session(config);
    const RunResult result = Drive(session, device);
    EXPECT_NE(result.outcome, SessionOutcome::Running) << "run " << run << " hangs";
    const bool holds = std::equal(image.begin(), image.end(), device.Flash().begin());
    const bool ok = result.outcome == SessionOutcome::Succeeded;
    EXPECT_FALSE(ok && !holds) << "false success in run " << run << " (block size " << blockSize
                               << "): " << result.Commands();
    tally.falseSuccesses += ok && !holds;
    if (device.log != nullptr && ok && !holds) {
      std::size_t at = 0;
      while (at < image.size() && image[at] == device.Flash()[at]) ++at;
      std::fprintf(stderr, "false success: the flash first differs from the image at %zu\n", at);
    }
    const std::string which = "run " + std::to_string(run) + " (block size " + std::to_string(blockSize) + "): ";
    if (ok && !holds) tally.faults.push_back(which + "false success");
    if (result.outcome == SessionOutcome::Running) tally.faults.push_back(which + "no end within the driver's limit");
    if (result.backupAsked) {
      const bool right = result.backup == TrueBackup(oldFlash, blockSize);
      EXPECT_TRUE(right) << "wrong backup in run " << run;
      if (device.log != nullptr && !right) {
        const Bytes truth = TrueBackup(oldFlash, blockSize);
        std::size_t at = 0;
        while (at < truth.size() && at < result.backup.size() && truth[at] == result.backup[at]) ++at;
        std::fprintf(stderr, "backup of %zu bytes, the old flash's %zu: first difference at %zu\n", result.backup.size(),
                    truth.size(), at);
      }
      tally.wrongBackups += !right;
      if (!right) tally.faults.push_back(which + "wrong backup");
      ++tally.backups;
    }
    const bool clean = device.lyingErases == 0 && device.lostWrites.empty();
    ++tally.runs;
    tally.succeeded += ok;
    tally.cleanRuns += clean;
    tally.cleanSucceeded += ok && clean;
  }
  return tally;
}

// Loss alone, up to 10 % each way, and devices that lie: never a false
// success nor a wrong backup, and every run whose device does not lie gets
// through.
TEST(DeviceSession, SoakWithLossNeverReportsAFalseSuccess) {
  const SoakTally tally = Soak({10, false, true}, 300, 20261216);
  EXPECT_EQ(tally.cleanSucceeded, tally.cleanRuns);
  EXPECT_GT(tally.cleanRuns, 100u);
  EXPECT_GT(tally.backups, 100u);
}

// Late, doubled, empty and foreign replies on top of loss: the session may
// give up, but never claims a flash it did not see, nor saves a backup that
// is not the old flash.
TEST(DeviceSession, SoakWithMisbehaviourNeverReportsAFalseSuccess) {
  const SoakTally tally = Soak({10, true, true}, 300, 4242);
  EXPECT_GE(tally.cleanSucceeded * 10, tally.cleanRuns * 9);
  EXPECT_GT(tally.backups, 100u);
  RecordProperty("succeeded", static_cast<int>(tally.succeeded));
}

// The same, and on some runs every k-th reply late while the device goes
// on, so a late reply comes after later ones, perhaps as a re-asked
// length's: bytes at the edge of the read-back then get their second look
// from a reply that can only be its own, or the backup fails.
TEST(DeviceSession, SoakWithOvertakenLateRepliesNeverSavesAWrongBackup) {
  SoakMix mix{10, true, true};
  mix.lateWhileGoingOn = true;
  const SoakTally tally = Soak(mix, 300, 4242);
  EXPECT_EQ(tally.wrongBackups, 0u);
  EXPECT_EQ(tally.falseSuccesses, 0u);
  EXPECT_GE(tally.cleanSucceeded * 10, tally.cleanRuns * 8);
  EXPECT_GT(tally.backups, 80u);
  RecordProperty("succeeded", static_cast<int>(tally.succeeded));
  RecordProperty("clean", static_cast<int>(tally.cleanSucceeded));
  RecordProperty("cleanRuns", static_cast<int>(tally.cleanRuns));
}

// Requests that reach the device twice on top of that: a read the device
// took twice moved its pointer unseen, so a block written behind it went
// further than the reads showed (seed 4343, run 12, block size 13; seed 4,
// run 286: the copy of a read whose reply was lost, taken for its late
// reply), and a block written twice changed the flash under the verify
// (seed 4, run 41). The first runs of each seed keep those.
TEST(DeviceSession, SoakWithRequestDuplicatesNeverReportsAFalseSuccess) {
  SoakMix mix{10, true, true};
  mix.requestDuplicates = true;
  for (const auto &[seed, runs] : {std::pair<unsigned, unsigned>{4343, 13}, {4, 287}}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const SoakTally tally = Soak(mix, runs, seed);
    EXPECT_GT(tally.succeeded * 2, runs);
  }
}

// Wider soaks than CI's, to hunt faults, only when asked:
// PELK_SOAK_SEEDS=FIRST-LAST (or one seed), PELK_SOAK_RUNS (300 a seed),
// PELK_SOAK_MIX=misbehaving|late|duplicates (duplicates by default),
// PELK_SOAK_BLOCKS=MIN-MAX block sizes (4-16 by default; from 18 on, reads
// go in a window past the bytes known, and the images grow with MIN),
// PELK_SOAK_TRACE=RUN prints that run's datagrams and notes.
TEST(DeviceSession, SoakOverSeedsFromTheEnvironment) {
  const char *seeds = std::getenv("PELK_SOAK_SEEDS");
  if (seeds == nullptr) GTEST_SKIP() << "PELK_SOAK_SEEDS is not set";
  unsigned first = 0, last = 0;
  const int parsed = std::sscanf(seeds, "%u-%u", &first, &last);
  ASSERT_GE(parsed, 1) << seeds;
  if (parsed == 1) last = first;
  const char *runsText = std::getenv("PELK_SOAK_RUNS");
  const unsigned runs = runsText != nullptr ? static_cast<unsigned>(std::atoi(runsText)) : 300u;
  const char *mixText = std::getenv("PELK_SOAK_MIX");
  const std::string mixName = mixText != nullptr ? mixText : "duplicates";
  SoakMix mix{10, true, true};
  mix.lateWhileGoingOn = mixName == "late";
  mix.requestDuplicates = mixName == "duplicates";
  if (const char *blocks = std::getenv("PELK_SOAK_BLOCKS")) {
    unsigned smallest = 0, largest = 0;
    ASSERT_EQ(std::sscanf(blocks, "%u-%u", &smallest, &largest), 2) << blocks;
    ASSERT_TRUE(smallest >= 2 && largest >= smallest) << blocks;
    mix.smallestBlock = smallest;
    mix.blockSizes = largest - smallest + 1;
    mix.sizeScale = std::max(1u, smallest / 4);
  }
  const char *traceText = std::getenv("PELK_SOAK_TRACE");
  const long traceRun = traceText != nullptr ? std::atol(traceText) : -1;
  SoakTally all;
  for (unsigned seed = first; seed <= last; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const SoakTally tally = Soak(mix, runs, seed, traceRun);
    for (const std::string &fault : tally.faults) std::printf("seed %u %s\n", seed, fault.c_str());
    all.runs += tally.runs;
    all.succeeded += tally.succeeded;
    all.cleanRuns += tally.cleanRuns;
    all.cleanSucceeded += tally.cleanSucceeded;
    all.backups += tally.backups;
    all.falseSuccesses += tally.falseSuccesses;
    all.wrongBackups += tally.wrongBackups;
  }
  std::printf("%s: %u runs, %u succeeded (%u of %u clean), %u false successes, %u wrong backups of %u\n",
              mixName.c_str(), all.runs, all.succeeded, all.cleanSucceeded, all.cleanRuns, all.falseSuccesses,
              all.wrongBackups, all.backups);
}

// A verify where the flash differs inside a stretch of erased bytes, and
// a read reaches the device twice at once: the reply read where the flash
// differs comes first and does not fit, the copy's, read behind it, fits.
// It may not prove what it seems to: the difference is still found (seed 2
// of the request-duplicate soak, run 45).
TEST(DeviceSession, ACopiedReadsReplyBehindAMisfitProvesNothing) {
  Bytes image = Random(16, 4);
  image.resize(64, 0xFF);
  Bytes flash = image;
  flash.resize(256, 0xFF);
  flash[40] = 0x00;
  const std::size_t length = [&] {
    FakeDevice device(kBlock, flash);
    DeviceSession session(pelk_test::TestConfig(SessionJob::Verify, image));
    return Drive(session, device).sent.size();
  }();
  for (std::size_t k = 0; k < length; ++k) {
    SCOPED_TRACE("datagram " + std::to_string(k) + " twice");
    FakeDevice device(kBlock, flash);
    device.faults[k].requestDuplicated = true;
    DeviceSession session(pelk_test::TestConfig(SessionJob::Verify, image));
    const RunResult run = Drive(session, device);
    EXPECT_EQ(run.outcome, SessionOutcome::Failed) << run.Commands();
    EXPECT_EQ(run.error, "verify: 0x0028 differs") << run.Commands();
  }
}

// A verify where the flash holds the image's bytes d further from some
// address on (a block written where the pointer stood after a read the
// device took unseen), and the read that starts there, of length d, loses
// its reply: the next reply, read d further, fits the image where the lost
// read started and differs where it was read. Its proof stands only once
// that place is proved to hold the image, so the difference is found
// (seeds 1 and 26 of the request-duplicate soak, runs 220 and 70).
TEST(DeviceSession, AReplyThatFitsOnePlaceAfterALossProvesNothingWhileTheOtherIsOpen) {
  const Bytes image = Random(96, 11);
  Bytes padded = image;
  padded.resize(256, 0xFF);
  FakeDevice cleanDevice(kBlock, padded);
  DeviceSession cleanSession(pelk_test::TestConfig(SessionJob::Verify, image));
  const RunResult clean = Drive(cleanSession, cleanDevice);
  ASSERT_EQ(clean.outcome, SessionOutcome::Succeeded);
  std::size_t at = 0;
  unsigned tried = 0;
  for (std::size_t k = 0; k < clean.sent.size(); ++k) {
    const Bytes &request = clean.sent[k].bytes;
    if (request[0] == 'A') at = 0;
    if (request[0] != 'g') continue;
    const std::size_t start = at;
    const unsigned length = request[1] * 256u + request[2];
    at += length;
    if (start + length >= image.size()) continue;
    char address[8];
    std::snprintf(address, sizeof address, "0x%04zX", start);
    SCOPED_TRACE(std::string("the read of ") + std::to_string(length) + " at " + address + " loses its reply");
    Bytes flash(image.begin(), image.begin() + static_cast<long>(start));
    flash.resize(start + length, 0xFF);
    flash.insert(flash.end(), image.begin() + static_cast<long>(start), image.end());
    flash.resize(256, 0xFF);
    FakeDevice device(kBlock, flash);
    device.faults[k].replyLost = true;
    DeviceSession session(pelk_test::TestConfig(SessionJob::Verify, image));
    const RunResult run = Drive(session, device);
    EXPECT_EQ(run.outcome, SessionOutcome::Failed) << run.Commands();
    EXPECT_EQ(run.error, std::string("verify: ") + address + " differs") << run.Commands();
    ++tried;
  }
  EXPECT_GE(tried, 5u);
}

// A device that answers every k-th request late while it goes on answering
// the others at once, so the late reply comes after later ones: it is never
// taken for a later request's, no exchange gives up before the console's
// 1.5 s, and the kind whose replies came that late waits for them. Without
// a read-back a resume's cycle ('A', five reads, the block) is seven
// replies long: the same block's reply is the late one every time.
TEST(DeviceSession, ALateReplyThatOthersOvertakeNeverCostsTheRun) {
  for (const bool readBack : {false, true}) {
    for (const unsigned every : {5u, 7u, 13u}) {
      for (const int lateMs : {150, 400}) {
        SCOPED_TRACE(std::string(readBack ? "read back, " : "") + "every " + std::to_string(every) +
                     "th reply " + std::to_string(lateMs) + " ms late");
        Bytes flash = Random(16384, every);
        std::fill(flash.begin() + 3072, flash.end(), 0xFF);
        FakeDevice device(256, flash);
        device.lateEvery = every;
        device.lateEveryMs = lateMs;
        device.replyDelayMs = readBack ? 1 : 0;
        const Bytes image = Random(8192, every + 1);
        pelk::SessionConfig config = pelk_test::TestConfig(SessionJob::Flash, image);
        config.readBack = readBack;
        DeviceSession session(config);
        const RunResult run = Drive(session, device);
        ExpectWellFormed(run, image, 256);
        EXPECT_EQ(run.outcome, SessionOutcome::Succeeded) << run.error;
        EXPECT_TRUE(std::equal(image.begin(), image.end(), device.Flash().begin()));
        if (readBack) {
          EXPECT_EQ(run.backup, Bytes(flash.begin(), flash.begin() + 3072));
        }
        EXPECT_EQ(run.progress.eraseRounds, 1u);
      }
    }
  }
}

// Every k-th reply late, the device going on or held up meanwhile, over a
// read-back that must read far past the bytes it knows: each pass after a
// rewind has as many requests, so the same replies are the late ones pass
// after pass. A pass that gains nothing must not repeat itself until the
// stall rule ends the run: the run verifies and backs up the old flash.
TEST(DeviceSession, LateRepliesInTheSamePlaceEveryPassNeverStallTheReadBack) {
  Bytes flash = Random(16384, 3);
  std::fill(flash.begin() + 6000, flash.end(), 0xFF);
  const Bytes image = Random(8192, 4);
  for (const bool holdsUp : {false, true}) {
    for (const int oneWayMs : {0, 1}) {
      for (const unsigned every : {5u, 7u, 13u}) {
        for (const int lateMs : {60, 150, 400}) {
          SCOPED_TRACE(std::string(holdsUp ? "held up, " : "going on, ") + std::to_string(oneWayMs) +
                       " ms each way, every " + std::to_string(every) + "th reply " + std::to_string(lateMs) +
                       " ms late");
          FakeDevice device(256, flash);
          device.lateEvery = every;
          device.lateEveryMs = lateMs;
          device.lateHoldsUp = holdsUp;
          device.replyDelayMs = oneWayMs;
          DeviceSession session(pelk_test::TestConfig(SessionJob::Flash, image));
          const RunResult run = Drive(session, device);
          EXPECT_EQ(run.outcome, SessionOutcome::Succeeded) << run.error;
          EXPECT_TRUE(std::equal(image.begin(), image.end(), device.Flash().begin()));
          EXPECT_EQ(run.backup, Bytes(flash.begin(), flash.begin() + 6144)) << run.backup.size();
        }
      }
    }
  }
}

// A write resume whose walk had a read time out, the block after it
// unanswered again and the next resume's 'A' lost: the walk read's late
// reply comes in the resend gap after the 'A'. It proves where the old walk
// read, not where the pointer stands now, so the block waits for the 'A'
// and a walk of its own; written at once, it would land a block too far.
TEST(DeviceSession, ALateWalkReplyBeforeTheResumesRewindNeverPlacesTheBlock) {
  const auto next = [](const RunResult &run, std::size_t after, char command) {
    for (std::size_t k = after + 1; k < run.sent.size(); ++k) {
      if (run.sent[k].bytes[0] == command) return k;
    }
    return run.sent.size();
  };
  for (int lateMs = 150; lateMs <= 600; lateMs += 3) {
    SCOPED_TRACE("walk reply " + std::to_string(lateMs) + " ms late");
    Bench bench;
    bench.config.readBack = false;
    // X Q P b e A B0 B1: B1's reply is lost, the resume's first read is late.
    bench.device.faults[7].replyLost = true;
    bench.device.faults[9].lateMs = lateMs;
    const std::size_t block = next(bench.Run(), 9, 'B');
    Bench again;
    again.config.readBack = false;
    again.device.faults = bench.device.faults;
    again.device.faults[block].replyLost = true;
    const std::size_t rewind = next(again.Run(), block, 'A');
    Bench last;
    last.config.readBack = false;
    last.device.faults = again.device.faults;
    last.device.faults[rewind].requestLost = true;
    const RunResult run = last.Run();
    EXPECT_EQ(run.outcome, SessionOutcome::Succeeded) << run.error << " " << run.Commands();
    EXPECT_TRUE(last.FlashHoldsImage());
    EXPECT_EQ(run.progress.eraseRounds, 1u) << run.Commands();
  }
}

// In the read-back, a read past the bytes known loses its reply, and a copy
// of an older reply of the same length (its length free again since) comes
// in its wait. Any bytes fit at the frontier, so only a second look at them
// keeps another address's bytes out of the backup.
TEST(DeviceSession, ACopyTakenAtTheReadBacksFrontierNeverReachesTheBackup) {
  Bytes flash = Random(512, 3);
  std::fill(flash.begin() + 320, flash.end(), 0xFF);
  const Bytes oldBackup(flash.begin(), flash.begin() + 320);
  const auto runWith = [&](const std::map<std::size_t, Fault> &faults) {
    FakeDevice device(kBlock, flash);
    device.faults = faults;
    const Bytes image = Random(56, 1);
    DeviceSession session(pelk_test::TestConfig(SessionJob::Backup, image));
    return Drive(session, device);
  };
  const RunResult clean = runWith({});
  ASSERT_EQ(clean.backup, oldBackup);
  const auto length = [&](std::size_t k) { return clean.sent[k].bytes[1] * 256u + clean.sent[k].bytes[2]; };
  unsigned tried = 0;
  for (std::size_t older = 0; older < clean.sent.size(); ++older) {
    if (clean.sent[older].bytes[0] != 'g') continue;
    for (std::size_t later = older + 1; later < clean.sent.size(); ++later) {
      if (clean.sent[later].bytes[0] == 'A') break;  // frontier reads come before the second look
      if (clean.sent[later].bytes[0] != 'g' || length(later) != length(older)) continue;
      SCOPED_TRACE("read " + std::to_string(later) + " loses its reply, read " + std::to_string(older) +
                   "'s comes again");
      std::map<std::size_t, Fault> faults;
      faults[older].duplicated = true;
      faults[older].duplicateLateMs = static_cast<int>(clean.sent[later].atMs - clean.sent[older].atMs);
      faults[later].replyLost = true;
      const RunResult run = runWith(faults);
      EXPECT_EQ(run.outcome, SessionOutcome::Succeeded) << run.error;
      EXPECT_EQ(run.backup, oldBackup) << run.Commands();
      ++tried;
      break;
    }
  }
  EXPECT_GT(tried, 5u);
}


// One slow write early in a long image does not lengthen every later wait:
// by the end a lost block reply is resumed within a few milliseconds again
// (a link with no delay of its own, so that no read forward is waited for).
TEST(DeviceSession, OneSlowWriteIsForgottenWithinTheRun) {
  const auto lastBlock = [](const RunResult &run) {
    const std::size_t verify = run.Commands().rfind('A');
    return run.Commands().rfind('B', verify);
  };
  const auto bench = [](const std::map<std::size_t, Fault> &faults) {
    Bench b;
    b.config.readBack = false;
    b.image = Random(16 * 200, 5);
    b.config.image = b.image;
    b.device = FakeDevice(kBlock, Bytes(4096, 0xFF));
    b.device.replyDelayMs = 0;
    b.device.faults = faults;
    return b;
  };
  std::map<std::size_t, Fault> faults;
  faults[6].lateMs = 150;  // X Q P b e A B0: answered within its first wait
  const std::size_t last = lastBlock(bench(faults).Run());
  faults[last].replyLost = true;
  Bench lost = bench(faults);
  const RunResult run = lost.Run();
  EXPECT_EQ(run.outcome, SessionOutcome::Succeeded) << run.error;
  EXPECT_TRUE(lost.FlashHoldsImage());
  ASSERT_LT(last + 1, run.sent.size());
  EXPECT_EQ(run.sent[last + 1].bytes[0], 'A') << run.Commands();
  EXPECT_LT(run.sent[last + 1].atMs - run.sent[last].atMs, 50);
}

// A request that reaches the device twice at any position: a second 'B' or
// 'g' moves the pointer again (a block may land a block too far), but the
// run still ends verified, with the old flash backed up exactly.
TEST(DeviceSession, ADuplicatedRequestAtEveryPositionNeverCostsTheRunOrTheBackup) {
  const std::size_t length = CleanRunLength();
  for (const int copyLateMs : {0, 1, 5, 40}) {
    for (std::size_t k = 0; k < length; ++k) {
      SCOPED_TRACE("datagram " + std::to_string(k) + " again " + std::to_string(copyLateMs) + " ms later");
      Bench bench;
      bench.device.faults[k].requestDuplicated = true;
      bench.device.faults[k].requestCopyLateMs = copyLateMs;
      const RunResult run = bench.Run();
      EXPECT_EQ(run.outcome, SessionOutcome::Succeeded) << run.error << " " << run.Commands();
      EXPECT_TRUE(bench.FlashHoldsImage()) << run.Commands();
      EXPECT_EQ(run.backup, OldBackup()) << run.Commands();
    }
  }
}

// Overtaken late replies on a lossy link: once a block's reply came after
// later ones, a block whose reply was lost leaves an owed send behind. The
// resends of the same block must still be answered (an earlier send of it
// wrote the same bytes at the same place), or the block never gets through.
// (A first overtaken reply, before any was seen, can still be taken for a
// later block's: such a run may end in a reported failure, never a false
// success.)
TEST(DeviceSession, OvertakenLateRepliesOnALossyLinkNeverStallABlock) {
  unsigned succeeded = 0;
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    FakeDevice device(256, Bytes(16384, 0xFF));
    device.lateEvery = 7;
    device.lateEveryMs = 400;
    device.replyDelayMs = 0;
    for (std::size_t k = 0; k < 5000; ++k) {
      device.faults[k].requestLost = random() % 100 < 4;
      device.faults[k].replyLost = random() % 100 < 4;
    }
    const Bytes image = Random(8192, seed);
    DeviceSession session(pelk_test::TestConfig(SessionJob::Flash, image));
    const RunResult run = Drive(session, device);
    EXPECT_EQ(run.error.find("no answer to 'B'"), std::string::npos) << run.error;
    const bool holds = std::equal(image.begin(), image.end(), device.Flash().begin());
    EXPECT_FALSE(run.outcome == SessionOutcome::Succeeded && !holds);
    succeeded += run.outcome == SessionOutcome::Succeeded;
  }
  EXPECT_GE(succeeded, 10u);
}

// The progress says what the run waited for: each named timer that ran
// out, how often and how long, and the requests of each kind.
TEST(DeviceSession, ProgressCountsWaitsAndRequestsByCause) {
  using pelk::Timer;
  struct Case {
    const char *name;
    std::size_t lostReply;  // 0: none
    std::vector<std::pair<Timer, unsigned>> ranOut;
  };
  const Case cases[] = {
      {"clean", 0, {{Timer::RebootPause, 1}, {Timer::Reply, 0}, {Timer::ResendGap, 0}, {Timer::ResumeGap, 0}}},
      {"the 'P' reply lost", 2, {{Timer::RebootPause, 1}, {Timer::Reply, 1}, {Timer::ResendGap, 1}}},
      // X Q P b e A B0 B1 B2: the third block's.
      {"a block's reply lost", 8, {{Timer::Reply, 1}, {Timer::ResumeGap, 1}, {Timer::ResendGap, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    bench.config.readBack = false;
    if (c.lostReply > 0) bench.device.faults[c.lostReply].replyLost = true;
    const RunResult run = bench.Run();
    ASSERT_EQ(run.outcome, SessionOutcome::Succeeded) << run.error;
    for (const auto &[timer, times] : c.ranOut) {
      SCOPED_TRACE(pelk::TimerName(timer));
      const std::size_t i = static_cast<std::size_t>(timer);
      EXPECT_EQ(run.progress.timersRanOut[i], times);
      EXPECT_EQ(run.progress.waitedMs[i] > 0, times > 0);
    }
    EXPECT_EQ(run.progress.waitedMs[static_cast<std::size_t>(Timer::RebootPause)], 500);
    unsigned requests = 0;
    for (std::size_t k = 0; k < pelk::kRequestKindCount; ++k) {
      const auto kind = static_cast<pelk::RequestKind>(k);
      EXPECT_EQ(run.progress.requestsByKind[k], run.Count(static_cast<unsigned char>(pelk::CommandOf(kind))))
          << pelk::CommandOf(kind);
      requests += run.progress.requestsByKind[k];
    }
    EXPECT_EQ(requests, run.progress.requests);
  }
}

// A 'B' that reaches the device twice writes its block again a block
// further, which only an erase undoes; when that happens in both erase
// rounds, the extra CR it brings back lets a third round run.
TEST(DeviceSession, ABlockWrittenTwiceInBothRoundsGetsAnotherRound) {
  const auto nth = [](const RunResult &run, char command, std::size_t n) {
    for (std::size_t k = 0; k < run.sent.size(); ++k) {
      if (run.sent[k].bytes[0] == command && n-- == 0) return k;
    }
    return run.sent.size();
  };
  Bench first;
  first.config.readBack = false;
  // X Q P b e A B0 B1: the second block reaches the device twice.
  first.device.faults[7].requestDuplicated = true;
  const RunResult once = first.Run();
  ASSERT_EQ(once.progress.eraseRounds, 2u) << once.Commands();
  // The second round's second block too.
  Bench both;
  both.config.readBack = false;
  both.device.faults = first.device.faults;
  both.device.faults[nth(once, 'B', 4 + 1)].requestDuplicated = true;
  const RunResult run = both.Run();
  EXPECT_EQ(run.outcome, SessionOutcome::Succeeded) << run.error << " " << run.Commands();
  EXPECT_TRUE(both.FlashHoldsImage());
  EXPECT_EQ(run.progress.eraseRounds, 3u);
  EXPECT_TRUE(run.HasNote("erase round 3, a block may have been written twice")) << run.Commands();
}

// Once copies were seen, a copy of the 'e' may reach the device some tens
// of ms late, after the verify read the flash and before 'E': the erase
// then comes after the proof. The verify reads only once no copy can come,
// so the run either writes again or fails, never succeeds over an erased
// flash. That holds too when the first copy comes only during the verify
// (seed 22 of the request-duplicate soak, run 148): its proofs may be
// older than the erase's copy, and it verifies again after the hold.
TEST(DeviceSession, ALateCopyOfTheEraseNeverFollowsTheProof) {
  const auto nth = [](const RunResult &run, char command, std::size_t n) {
    for (std::size_t k = 0; k < run.sent.size(); ++k) {
      if (run.sent[k].bytes[0] == command && n-- == 0) return k;
    }
    return run.sent.size();
  };
  const RunResult clean = Bench().Run();
  std::size_t verifyRead = 0;  // the verify's first read: the first 'g' after the last 'B'
  for (std::size_t k = 0; k < clean.sent.size(); ++k) {
    if (clean.sent[k].bytes[0] == 'B') verifyRead = k + 2;  // its reply, then 'A'
  }
  ASSERT_EQ(clean.sent[verifyRead].bytes[0], 'g') << clean.Commands();
  struct Case {
    const char *name;
    std::size_t copiedReply;
    int replyCopyLateMs;
    std::vector<int> copyLateMs;  // 0: just after the verify's first pass
  };
  // X Q P b A g: the read-back's first reply comes again 35 ms later,
  // while the read-back goes on: copies are about before the erase.
  const Case cases[] = {{"a reply copied in the read-back", 5, 35, {50, 60, 70}},
                        {"a reply copied in the verify", verifyRead, 1, {0}}};
  for (const Case &c : cases) {
    Bench copied;
    copied.device.faults[c.copiedReply].duplicated = true;
    copied.device.faults[c.copiedReply].duplicateLateMs = c.replyCopyLateMs;
    const RunResult before = copied.Run();
    const std::size_t erase = nth(before, 'e', 0);
    for (int copyLateMs : c.copyLateMs) {
      if (copyLateMs == 0) {
        // Its last read: the one before 'E' or before the hold.
        std::size_t last = c.copiedReply;
        while (last + 1 < before.sent.size() && before.sent[last + 1].bytes[0] != 'E' &&
               before.sent[last + 1].atMs - before.sent[last].atMs < 1000) {
          ++last;
        }
        copyLateMs = static_cast<int>(before.sent[last].atMs - before.sent[erase].atMs) + 2;
      }
      SCOPED_TRACE(std::string(c.name) + ", the erase's copy " + std::to_string(copyLateMs) + " ms late");
      Bench bench;
      bench.device.faults = copied.device.faults;
      bench.device.faults[erase].requestDuplicated = true;
      bench.device.faults[erase].requestCopyLateMs = copyLateMs;
      const RunResult run = bench.Run();
      EXPECT_EQ(bench.device.Erases(), 3u) << run.Commands();
      EXPECT_EQ(run.outcome, SessionOutcome::Succeeded) << run.error << " " << run.Commands();
      EXPECT_TRUE(bench.FlashHoldsImage()) << run.Commands();
      EXPECT_GT(run.progress.waitedMs[static_cast<std::size_t>(pelk::Timer::VerifyHold)], 0) << run.Commands();
    }
  }
}
