// The session's reads in a window: a verify and a backup over a long link
// with several reads in flight (the backup's first pass past the bytes
// known too, and a loss there), a device whose receive queue holds one
// request, a read lost among others found by the next reply, and a
// resume's read forward whose last read before the block goes alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "fake_device.h"
#include "pelk/device_session.h"
#include "session_driver.h"

using pelk::DeviceSession;
using pelk::SessionJob;
using pelk::SessionOutcome;
using pelk_test::Drive;
using pelk_test::Fault;
using pelk_test::FakeDevice;
using pelk_test::RunResult;
using pelk_test::SentDatagram;
using Bytes = std::vector<unsigned char>;

namespace {

constexpr unsigned kBlock = 64;

struct WindowRun {
  SessionJob job = SessionJob::Verify;
  bool readBack = false;
  unsigned readWindow = 16;
  int oneWayMs = 20;
  int serviceMs = 0;
  unsigned queueDepth = 0;
  std::set<unsigned> lostWrites;
  std::vector<std::pair<std::size_t, Fault>> faults;

  Bytes image = pelk_test::RandomBytes(40 * kBlock, 5);

  RunResult Run() {
    Bytes flash(64 * kBlock, 0xFF);
    if (job != SessionJob::Flash) std::copy(image.begin(), image.end(), flash.begin());
    FakeDevice device(kBlock, flash);
    device.replyDelayMs = oneWayMs;
    device.serviceMs = serviceMs;
    device.queueDepth = queueDepth;
    device.lostWrites = lostWrites;
    for (const auto &[index, fault] : faults) device.faults[index] = fault;
    pelk::SessionConfig config = pelk_test::TestConfig(job, image);
    config.readBack = readBack;
    config.policy.readWindow = readWindow;
    DeviceSession session(config);
    RunResult run = Drive(session, device);
    flashHoldsImage = std::equal(image.begin(), image.end(), device.Flash().begin());
    return run;
  }
  bool flashHoldsImage = false;
};

// From the verify's first read to the restart.
std::int64_t VerifyMs(const RunResult &run) {
  const auto last = std::find_if(run.sent.rbegin(), run.sent.rend(),
                                 [](const SentDatagram &d) { return d.bytes[0] == 'A'; });
  const auto restart = std::find_if(run.sent.begin(), run.sent.end(),
                                    [](const SentDatagram &d) { return d.bytes[0] == 'E'; });
  if (last == run.sent.rend() || restart == run.sent.end()) return -1;
  return restart->atMs - last->atMs;
}

// The most reads sent before the first of them could have been answered.
std::size_t MostInFlight(const RunResult &run, int roundTripMs) {
  std::size_t most = 0;
  for (std::size_t i = 0; i < run.sent.size(); ++i) {
    if (run.sent[i].bytes[0] != 'g') continue;
    std::size_t together = 0;
    for (std::size_t j = i; j < run.sent.size() && run.sent[j].atMs < run.sent[i].atMs + roundTripMs; ++j) {
      if (run.sent[j].bytes[0] == 'g') ++together;
    }
    most = std::max(most, together);
  }
  return most;
}

// A run in the window beside the same with one read at a time; both must
// succeed.
struct Compared {
  RunResult fast;
  RunResult slow;
  bool ok = false;
};

Compared Compare(WindowRun windowed) {
  WindowRun oneAtATime = windowed;
  oneAtATime.readWindow = 1;
  Compared compared{windowed.Run(), oneAtATime.Run()};
  EXPECT_EQ(compared.fast.outcome, SessionOutcome::Succeeded) << compared.fast.error;
  EXPECT_EQ(compared.slow.outcome, SessionOutcome::Succeeded) << compared.slow.error;
  compared.ok = compared.fast.outcome == SessionOutcome::Succeeded &&
                compared.slow.outcome == SessionOutcome::Succeeded;
  return compared;
}

std::size_t IndexOf(const RunResult &run, unsigned char command, std::size_t nth) {
  for (std::size_t i = 0; i < run.sent.size(); ++i) {
    if (run.sent[i].bytes[0] == command && nth-- == 0) return i;
  }
  return run.sent.size();
}

}  // namespace

TEST(SessionWindow, ALongLinkIsVerifiedWithReadsInFlight) {
  const Compared compared = Compare(WindowRun());
  ASSERT_TRUE(compared.ok);
  const RunResult &fast = compared.fast;
  const RunResult &slow = compared.slow;
  EXPECT_EQ(MostInFlight(slow, 40), 1u);
  EXPECT_GE(MostInFlight(fast, 40), 8u);
  EXPECT_LT(VerifyMs(fast) * 4, VerifyMs(slow)) << VerifyMs(fast) << " " << VerifyMs(slow);
  EXPECT_EQ(fast.progress.timeouts, 0u);
  // Reads in flight at once never share a length.
  for (std::size_t i = 0; i < fast.sent.size(); ++i) {
    if (fast.sent[i].bytes[0] != 'g') continue;
    for (std::size_t j = i + 1; j < fast.sent.size() && fast.sent[j].atMs < fast.sent[i].atMs + 40; ++j) {
      if (fast.sent[j].bytes[0] != 'g') continue;
      EXPECT_NE(fast.sent[j].bytes[2], fast.sent[i].bytes[2]) << i << " " << j;
    }
  }
}

// The reads of one pass: from the `nth` 'A' to the next.
RunResult PassOf(const RunResult &run, std::size_t nth) {
  RunResult pass;
  const std::size_t from = IndexOf(run, 'A', nth);
  const std::size_t to = std::min(IndexOf(run, 'A', nth + 1), run.sent.size());
  if (from < to) pass.sent.assign(run.sent.begin() + static_cast<long>(from), run.sent.begin() + static_cast<long>(to));
  return pass;
}

std::int64_t SpanMs(const RunResult &pass) {
  return pass.sent.empty() ? -1 : pass.sent.back().atMs - pass.sent.front().atMs;
}

// The read-back in the window, its first pass past the bytes known too:
// about one round trip per window of reads, not one per read.
TEST(SessionWindow, ABackupOverALongLinkHasReadsInFlight) {
  WindowRun windowed;
  windowed.job = SessionJob::Backup;
  windowed.readBack = true;
  const Compared compared = Compare(windowed);
  ASSERT_TRUE(compared.ok);
  const RunResult &fast = compared.fast;
  const RunResult &slow = compared.slow;
  EXPECT_EQ(fast.backup, slow.backup);
  EXPECT_EQ(fast.backup, Bytes(windowed.image.begin(), windowed.image.end()));
  EXPECT_GE(MostInFlight(fast, 40), 8u);
  EXPECT_LT(fast.endMs * 3, slow.endMs) << fast.endMs << " " << slow.endMs;
  EXPECT_EQ(fast.progress.timeouts, 0u);
  // The first pass: 41 blocks (the erased one that ends the old program
  // too) read one at a time cost 41 round trips or more; in the window,
  // slow start from 2 reaches them within a few.
  const RunResult firstFast = PassOf(fast, 0);
  const RunResult firstSlow = PassOf(slow, 0);
  EXPECT_EQ(MostInFlight(firstSlow, 40), 1u);
  EXPECT_GE(MostInFlight(firstFast, 40), 8u);
  EXPECT_GE(SpanMs(firstSlow), 40 * 40);
  EXPECT_LE(SpanMs(firstFast), 8 * 40) << SpanMs(firstFast);
}

// A read past the bytes known is lost with others in flight behind it, its
// request or its reply, and found by order: the reply after it could have
// been read at two places, so it is not collected, the pass rewinds, and
// the backup is the device's exactly.
TEST(SessionWindow, AReadLostPastTheBytesKnownStillGivesTheExactBackup) {
  WindowRun clean;
  clean.job = SessionJob::Backup;
  clean.readBack = true;
  const RunResult reference = clean.Run();
  ASSERT_EQ(reference.outcome, SessionOutcome::Succeeded) << reference.error;
  const std::size_t firstPassReads = PassOf(reference, 0).sent.size() - 1;
  for (const bool requestLost : {true, false}) {
    for (const std::size_t nth : {std::size_t{3}, std::size_t{12}, firstPassReads / 2, firstPassReads - 3}) {
      SCOPED_TRACE(std::string(requestLost ? "request" : "reply") + " of read " + std::to_string(nth) + " lost");
      WindowRun lossy = clean;
      Fault fault;
      (requestLost ? fault.requestLost : fault.replyLost) = true;
      lossy.faults.push_back({IndexOf(reference, 'g', nth), fault});
      const RunResult run = lossy.Run();
      ASSERT_EQ(run.outcome, SessionOutcome::Succeeded) << run.error;
      EXPECT_EQ(run.backup, Bytes(clean.image.begin(), clean.image.end())) << run.Commands();
      EXPECT_TRUE(run.HasNote("a read past the bytes known was lost: rewinding")) << run.Commands();
      EXPECT_EQ(run.progress.lostByOrder, 1u);
      // The reply behind the lost read shows the loss at once: it is not
      // held back while the lost read's wait (long at the frontier) runs.
      EXPECT_EQ(run.progress.timersRanOut[static_cast<std::size_t>(pelk::Timer::Reply)], 0u);
      EXPECT_LE(run.endMs, reference.endMs + 400) << run.endMs << " " << reference.endMs;
    }
  }
}

// After a loss past the bytes known, the rewind's walk reads what the pass
// collected, bytes read once: a read lost there leaves the pointer at two
// places, and a reply behind it fits at one and differs at the other only
// where bytes wait for their second look. Were the lost read a whole block
// long, those places would lie a block apart, where a flash that repeats a
// block reads alike: the replies would fit at neither for sure, and the
// pass would wait out every read until it gave up. Losing any of the
// walk's reads costs a read, and the backup is the device's.
TEST(SessionWindow, AReadLostInTheReadBacksWalkCostsAReadNotTheRun) {
  WindowRun clean;
  clean.job = SessionJob::Backup;
  clean.readBack = true;
  Fault frontier;
  frontier.requestLost = true;
  const RunResult first = clean.Run();
  clean.faults.push_back({IndexOf(first, 'g', 12), frontier});
  const RunResult reference = clean.Run();
  ASSERT_EQ(reference.outcome, SessionOutcome::Succeeded) << reference.error;
  ASSERT_TRUE(reference.HasNote("a read past the bytes known was lost: rewinding"));
  const std::size_t walkStart = IndexOf(reference, 'A', 1);
  for (std::size_t nth = 0; nth < 12; ++nth) {
    const std::size_t index = walkStart + 1 + nth;
    ASSERT_LT(index, reference.sent.size());
    if (reference.sent[index].bytes[0] != 'g') continue;
    SCOPED_TRACE("the walk's read " + std::to_string(nth) + " lost");
    WindowRun lossy = clean;
    Fault fault;
    fault.requestLost = true;
    lossy.faults.push_back({index, fault});
    const RunResult run = lossy.Run();
    ASSERT_EQ(run.outcome, SessionOutcome::Succeeded) << run.error;
    EXPECT_EQ(run.backup, Bytes(clean.image.begin(), clean.image.end()));
    EXPECT_EQ(run.progress.timersRanOut[static_cast<std::size_t>(pelk::Timer::Reply)], 0u);
  }
}

TEST(SessionWindow, AReceiveQueueOfOneLosesNothingButSpeed) {
  struct Case {
    const char *name;
    int oneWayMs;
    int serviceMs;
  };
  const Case cases[] = {
      {"a long link", 20, 2},
      {"a slow device close by", 1, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WindowRun windowed;
    windowed.oneWayMs = c.oneWayMs;
    windowed.serviceMs = c.serviceMs;
    windowed.queueDepth = 1;
    const Compared compared = Compare(windowed);
    ASSERT_TRUE(compared.ok);
    const RunResult &fast = compared.fast;
    const RunResult &slow = compared.slow;
    EXPECT_LE(VerifyMs(fast), VerifyMs(slow)) << VerifyMs(fast) << " " << VerifyMs(slow);
    EXPECT_GE(MostInFlight(fast, 2 * c.oneWayMs + c.serviceMs), 2u);
    EXPECT_EQ(slow.progress.timeouts, 0u);
    // In the read-back a loss costs a rewind: the window learns the queue
    // after the first few and stops losing there.
    WindowRun readBack = windowed;
    readBack.job = SessionJob::Backup;
    readBack.readBack = true;
    const Compared backed = Compare(readBack);
    ASSERT_TRUE(backed.ok);
    EXPECT_EQ(backed.fast.backup, Bytes(readBack.image.begin(), readBack.image.end()));
    const auto rewinds = [](const RunResult &run) {
      return std::count_if(run.sent.begin(), run.sent.end(),
                           [](const SentDatagram &d) { return d.bytes[0] == 'A'; });
    };
    EXPECT_LE(rewinds(backed.fast), rewinds(backed.slow) + 4);
    EXPECT_LE(backed.fast.progress.lostByOrder, 16u);
  }
}

TEST(SessionWindow, AReadLostAmongOthersIsFoundByTheNextReply) {
  for (const bool requestLost : {true, false}) {
    SCOPED_TRACE(requestLost ? "request lost" : "reply lost");
    WindowRun run;
    const RunResult clean = WindowRun().Run();
    Fault fault;
    (requestLost ? fault.requestLost : fault.replyLost) = true;
    run.faults.push_back({IndexOf(clean, 'g', 12), fault});
    const RunResult lossy = run.Run();
    ASSERT_EQ(lossy.outcome, SessionOutcome::Succeeded) << lossy.error;
    EXPECT_TRUE(lossy.HasNote("a later read was answered"));
    // No wait ran out: the reply behind it showed the loss at once.
    EXPECT_EQ(lossy.progress.timersRanOut[static_cast<std::size_t>(pelk::Timer::Reply)], 0u);
    EXPECT_EQ(lossy.progress.lostByOrder, 1u);
    EXPECT_EQ(lossy.progress.timeouts, 1u);
    // It costs one round trip for its bytes, read again.
    EXPECT_LE(VerifyMs(lossy), VerifyMs(clean) + 40);
  }
}

TEST(SessionWindow, AResumesReadForwardGoesAloneToTheBlock) {
  WindowRun clean;
  clean.job = SessionJob::Flash;
  const RunResult reference = clean.Run();
  ASSERT_EQ(reference.outcome, SessionOutcome::Succeeded) << reference.error;
  WindowRun lost = clean;
  Fault fault;
  fault.replyLost = true;
  const std::size_t block = 30;
  lost.faults.push_back({IndexOf(reference, 'B', block), fault});
  const RunResult run = lost.Run();
  ASSERT_EQ(run.outcome, SessionOutcome::Succeeded) << run.error;
  EXPECT_TRUE(lost.flashHoldsImage);
  // The read forward after the resume's 'A': reads in flight together, and
  // the last before the block sent only after every one before it was
  // answered; they read exactly up to the block.
  const std::size_t resume = IndexOf(run, 'A', 1);
  const std::size_t written = IndexOf(run, 'B', block + 1);
  ASSERT_LT(resume, written);
  std::size_t read = 0;
  std::int64_t lastButOneMs = -1;
  std::int64_t lastMs = -1;
  std::vector<SentDatagram> walk;
  for (std::size_t i = resume + 1; i < written; ++i) {
    const SentDatagram &d = run.sent[i];
    ASSERT_EQ(d.bytes[0], 'g') << run.Commands();
    read += d.bytes[1] * 256u + d.bytes[2];
    walk.push_back(d);
    lastButOneMs = lastMs;
    lastMs = d.atMs;
  }
  EXPECT_EQ(read, block * kBlock);
  RunResult walkOnly;
  walkOnly.sent = walk;
  EXPECT_GE(MostInFlight(walkOnly, 40), 4u);
  EXPECT_GE(lastMs - lastButOneMs, 40);
}

// A read forward whose last read before the block times out: its late
// reply would be read-sized, never taken for the block's CR, so the block
// goes out without a quiet period. Against a read-back the quiet stays:
// there it is also the late reply's chance to place the pointer.
TEST(SessionWindow, AWalkReadsTimeoutLeavesNoQuietBeforeTheBlock) {
  const auto ranOut = [](const RunResult &run, pelk::Timer timer) {
    return run.progress.timersRanOut[static_cast<std::size_t>(timer)];
  };
  WindowRun walk;
  walk.job = SessionJob::Flash;
  Fault lost;
  lost.replyLost = true;
  const std::size_t block = 30;
  walk.faults.push_back({IndexOf(walk.Run(), 'B', block), lost});
  const RunResult resumed = walk.Run();
  ASSERT_EQ(resumed.outcome, SessionOutcome::Succeeded) << resumed.error;
  // The walk's last read, which goes alone to the block, loses its reply.
  const std::size_t written = IndexOf(resumed, 'B', block + 1);
  ASSERT_EQ(resumed.sent[written - 1].bytes[0], 'g') << resumed.Commands();
  walk.faults.push_back({written - 1, lost});
  const RunResult run = walk.Run();
  ASSERT_EQ(run.outcome, SessionOutcome::Succeeded) << run.error;
  EXPECT_TRUE(walk.flashHoldsImage);
  EXPECT_EQ(ranOut(run, pelk::Timer::Reply), ranOut(resumed, pelk::Timer::Reply) + 1);
  EXPECT_EQ(ranOut(run, pelk::Timer::Quiet), ranOut(resumed, pelk::Timer::Quiet));
}

// A write that did not stick: the verify finds the difference with reads in
// flight behind it, and the rewinds that make sure of it give those up.
// Their replies then come after the rewinds' requests: late, but to reads
// the session itself abandoned, so no sign of copies, and the second
// round's blocks go out without the copy guard's gap before each. A copied
// reply seen before the difference still arms the guard: the difference
// may have come of it.
TEST(SessionWindow, ASecondRoundAfterADifferenceWithReadsInFlightIsNotGuarded) {
  const auto guardWaits = [](const RunResult &run) {
    return run.progress.waitedMs[static_cast<std::size_t>(pelk::Timer::CopyGuard)];
  };
  Fault copied;  // X Q P b e A B0 B1: the second block's CR comes twice
  copied.duplicated = true;
  copied.duplicateLateMs = 3;
  for (const bool copyBefore : {false, true}) {
    SCOPED_TRACE(copyBefore ? "after a copied reply" : "no copy");
    WindowRun flash;
    flash.job = SessionJob::Flash;
    flash.oneWayMs = 1;
    flash.lostWrites = {30};
    if (copyBefore) flash.faults = {{7, copied}};
    const RunResult run = flash.Run();
    ASSERT_EQ(run.outcome, SessionOutcome::Succeeded) << run.error;
    EXPECT_TRUE(flash.flashHoldsImage);
    EXPECT_EQ(run.progress.eraseRounds, 2u);
    EXPECT_EQ(run.firstDifference, static_cast<long>(30 * kBlock));
    if (copyBefore) {
      EXPECT_GT(guardWaits(run), 0);
      continue;
    }
    // The verify had reads in flight when it found the difference.
    EXPECT_GE(MostInFlight(run, 2), 4u);
    EXPECT_EQ(guardWaits(run), 0);
    // The second round's 40 blocks one round trip apart, not a guard apart.
    const std::size_t secondErase = IndexOf(run, 'e', 1);
    ASSERT_LT(secondErase, run.sent.size());
    const std::size_t lastBlock = IndexOf(run, 'B', 79);
    ASSERT_LT(lastBlock, run.sent.size());
    EXPECT_LT(run.sent[lastBlock].atMs - run.sent[secondErase].atMs, 40 * 10);
  }
}

// A walk whose last read before the block is lost walks again; after two
// walks in a row that gained nothing the next reads one at a time, and a
// read lost there costs about a read's wait, not a walk's worth of round
// trips: the next reply, compared with the image, shows where the pointer
// stands.
TEST(SessionWindow, AStalledWalkWaitsForALostReadNoLongerThanForItsReply) {
  const Bytes image = pelk_test::RandomBytes(64 * 256, 5);
  FakeDevice device(256, Bytes(image.size(), 0xFF));
  pelk::SessionConfig config = pelk_test::TestConfig(SessionJob::Flash, image);
  config.readBack = false;
  DeviceSession session(config);
  const unsigned block = 48;  // its walk reads 12 KiB
  const std::size_t end = block * 256u;
  constexpr unsigned kWalks = 6;
  unsigned blocksSent = 0, walks = 0;
  std::size_t walked = 0, reached = 0;
  std::vector<std::size_t> walkStarts, lostReads;
  const RunResult run = Drive(session, device, {}, [&](std::size_t index, const Bytes &bytes, std::int64_t) {
    if (bytes[0] == 'B' && blocksSent++ == block) device.faults[index].replyLost = true;
    if (bytes[0] == 'A' && blocksSent > block && walks < kWalks) {
      ++walks;
      walked = 0;
      walkStarts.push_back(index);
    }
    if (bytes[0] != 'g' || walks == 0 || lostReads.size() > walks) return;
    const std::size_t before = walked;
    walked += bytes[1] * 256u + bytes[2];
    // Each walk loses one read halfway. The first loses its last read; the
    // next ones every read that would bring bytes past where the first
    // got, so they gain nothing; the last walk gets through.
    if (before < end / 2 && walked >= end / 2) {
      device.faults[index].replyLost = true;
      lostReads.push_back(index);
    }
    if (walks == 1 && walked == end) {
      device.faults[index].replyLost = true;
      reached = before;
    }
    if (walks > 1 && walks < kWalks && walked > reached) device.faults[index].replyLost = true;
  });
  ASSERT_EQ(run.outcome, SessionOutcome::Succeeded) << run.error;
  EXPECT_EQ(device.Flash(), image);
  ASSERT_EQ(walkStarts.size(), kWalks) << run.Commands();
  ASSERT_EQ(lostReads.size(), kWalks) << run.Commands();
  unsigned oneAtATime = 0;
  for (unsigned w = 0; w < kWalks; ++w) {
    SCOPED_TRACE("walk " + std::to_string(w + 1));
    // Reads sent together: the window's; none, one at a time.
    unsigned together = 0;
    const std::size_t stop = w + 1 < kWalks ? walkStarts[w + 1] : lostReads[w] + 1;
    for (std::size_t i = walkStarts[w] + 2; i < stop; ++i) together += run.sent[i].atMs == run.sent[i - 1].atMs;
    if (together > 0) continue;
    ++oneAtATime;
    // The next read goes out when the lost one's wait ends, which a walk of
    // 12 KiB one round trip per block would make about 50 ms.
    const std::size_t lost = lostReads[w];
    EXPECT_EQ(run.sent[lost + 1].bytes[0], 'g');
    EXPECT_LT(run.sent[lost + 1].atMs - run.sent[lost].atMs, 20);
  }
  // The walks after two in a row that gained nothing.
  EXPECT_GE(oneAtATime, 3u) << run.Commands();
}
