// The read window: growth while replies come, halving once per loss episode,
// loss by order, distinct and held lengths, the read that goes alone before
// an end; then the window against a simulated device on a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "pelk/read_window.h"

using pelk::ReadWindow;

namespace {

const std::vector<unsigned> kNoneHeld;

// Sends reads until the window is full; ids count up from *next.
std::vector<std::uint64_t> Fill(ReadWindow &window, std::uint64_t *next) {
  std::vector<std::uint64_t> sent;
  while (window.CanSend(false)) {
    const unsigned length = window.NextLength(64, kNoneHeld);
    window.Sent(*next, length, false);
    sent.push_back((*next)++);
  }
  return sent;
}

}  // namespace

TEST(ReadWindow, GrowsByOnePerAnswerToItsThresholdThenByOnePerWindow) {
  ReadWindow window(64, ReadWindow::Settings{2, 10, 1});
  std::uint64_t next = 1;
  EXPECT_EQ(Fill(window, &next).size(), 2u);
  // Slow start: each answer to a full window widens it by one.
  std::vector<unsigned> widths;
  for (std::uint64_t id = 1; id <= 6; ++id) {
    EXPECT_TRUE(window.Answered(id).empty());
    widths.push_back(window.Window());
    Fill(window, &next);
  }
  EXPECT_EQ(widths, (std::vector<unsigned>{3, 4, 5, 6, 7, 8}));
  // A loss halves it to 4, and the threshold with it.
  window.TimedOut(7);
  EXPECT_EQ(window.Window(), 4u);
  EXPECT_EQ(window.Threshold(), 4u);
  // Replies to reads sent before the reduction do not grow it.
  const std::uint64_t firstAfter = next;
  for (std::uint64_t id = 8; id < firstAfter; ++id) window.Answered(id);
  EXPECT_EQ(window.Window(), 4u);
  // Congestion avoidance: one more per window of answers (4, then 5).
  Fill(window, &next);
  std::uint64_t id = firstAfter;
  for (int i = 0; i < 4; ++i, ++id) {
    window.Answered(id);
    Fill(window, &next);
  }
  EXPECT_EQ(window.Window(), 5u);
  for (int i = 0; i < 5; ++i, ++id) {
    window.Answered(id);
    Fill(window, &next);
  }
  EXPECT_EQ(window.Window(), 6u);
  EXPECT_EQ(window.Counts().largest, 8u);
}

TEST(ReadWindow, GrowsOnlyWhileFullAndNeverPastItsCeiling) {
  // Reads stop-and-wait (the caller sends one at a time): no growth, since
  // the answers say nothing of a wider window.
  ReadWindow idle(64);
  for (std::uint64_t id = 1; id <= 20; ++id) {
    idle.Sent(id, 64, false);
    idle.Answered(id);
  }
  EXPECT_EQ(idle.Window(), 2u);
  ReadWindow capped(64, ReadWindow::Settings{2, 4, 1});
  std::uint64_t next = 1;
  Fill(capped, &next);
  for (std::uint64_t id = 1; id <= 30; ++id) {
    capped.Answered(id);
    Fill(capped, &next);
  }
  EXPECT_EQ(capped.Window(), 4u);
  EXPECT_EQ(capped.InFlight(), 4u);
}

TEST(ReadWindow, AReplyToALaterReadLosesEveryEarlierOneAtOnce) {
  struct Case {
    const char *name;
    unsigned lossOrder;
    std::vector<std::uint64_t> lost;  // when read 4 of 1..5 is answered
    unsigned inFlight;
  };
  const Case cases[] = {
      {"threshold 1: every earlier one", 1, {1, 2, 3}, 1},
      {"threshold 2: those two sends or more before", 2, {1, 2}, 2},
      {"threshold 4: none yet", 4, {}, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ReadWindow window(64, ReadWindow::Settings{8, 8, c.lossOrder});
    for (std::uint64_t id = 1; id <= 5; ++id) window.Sent(id, 60 + static_cast<unsigned>(id), false);
    EXPECT_EQ(window.Answered(4), c.lost);
    EXPECT_EQ(window.InFlight(), c.inFlight);
    EXPECT_EQ(window.Counts().lostByOrder, c.lost.size());
    // Several reads lost at once are one episode: halved once.
    EXPECT_EQ(window.Window(), c.lost.empty() ? 8u : 4u);
  }
  // A late reply to a read counted lost: it was overtaken by two, so
  // losses are declared from three sends on. A reply to a read never sent
  // changes nothing.
  ReadWindow window(64, ReadWindow::Settings{8, 8, 1});
  for (std::uint64_t id = 1; id <= 3; ++id) window.Sent(id, 60 + static_cast<unsigned>(id), false);
  EXPECT_EQ(window.Answered(3), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_TRUE(window.Answered(1).empty());
  EXPECT_TRUE(window.Answered(99).empty());
  EXPECT_EQ(window.Counts().lateAnswers, 1u);
  EXPECT_EQ(window.LossOrder(), 3u);
  EXPECT_EQ(window.Window(), 4u);
  EXPECT_EQ(window.Counts().reductions, 1u);
  for (std::uint64_t id = 4; id <= 7; ++id) window.Sent(id, 60 + static_cast<unsigned>(id), false);
  EXPECT_EQ(window.Answered(6), (std::vector<std::uint64_t>{}));  // 4 and 5: fewer than three before
  EXPECT_EQ(window.Answered(7), (std::vector<std::uint64_t>{4}));
}

TEST(ReadWindow, HalvesOncePerLossEpisodeDownToOne) {
  ReadWindow window(64, ReadWindow::Settings{8, 16, 1});
  std::uint64_t next = 1;
  Fill(window, &next);  // 1..8
  window.TimedOut(1);
  window.TimedOut(2);
  EXPECT_EQ(window.Answered(5), (std::vector<std::uint64_t>{3, 4}));
  EXPECT_EQ(window.Window(), 4u);  // one episode, all sent before its reduction
  EXPECT_EQ(window.Counts().reductions, 1u);
  // A loss of a read sent after the reduction is a new episode; those sent
  // before it still belong to the old one.
  EXPECT_EQ(Fill(window, &next), (std::vector<std::uint64_t>{9}));
  window.TimedOut(9);
  EXPECT_EQ(window.Window(), 2u);
  for (std::uint64_t id = 6; id <= 8; ++id) window.TimedOut(id);
  EXPECT_EQ(window.Window(), 2u);
  EXPECT_EQ(window.Counts().reductions, 2u);
  // Lost again and again: the floor is one read at a time.
  for (int round = 0; round < 3; ++round) {
    for (std::uint64_t id : Fill(window, &next)) window.TimedOut(id);
  }
  EXPECT_EQ(window.Window(), 1u);
  EXPECT_TRUE(window.CanSend(false));
  EXPECT_EQ(window.Counts().lostByOrder, 2u);
  EXPECT_EQ(window.Counts().lostByTimer, next - 1 - 3);  // all but 3, 4 and the answered 5
}

// With a floor of two (the passes against the image), a loss leaves a
// second read in flight, so the next loss is found by order; once a reply
// came late, a loss halves to one as before.
TEST(ReadWindow, AFloorOfTwoHoldsUntilAReplyComesLate) {
  ReadWindow window(64, ReadWindow::Settings{2, 16, 1});
  window.SetFloor(2);
  std::uint64_t next = 1;
  // Two in flight answered whole: the size is no receive queue's limit.
  for (int round = 0; round < 2; ++round) {
    const std::vector<std::uint64_t> sent = Fill(window, &next);
    for (const std::uint64_t id : sent) window.Answered(id);
  }
  ASSERT_EQ(window.Window(), 4u);
  for (int round = 0; round < 4; ++round) {
    const std::vector<std::uint64_t> sent = Fill(window, &next);
    window.TimedOut(sent.front());
    for (std::size_t i = 1; i < sent.size(); ++i) window.Answered(sent[i]);
    EXPECT_EQ(window.Window(), 2u) << round;
  }
  EXPECT_EQ(window.Limit(), 16u);
  // The read lost last answers after all: a delay, not a loss.
  const std::uint64_t lost = next - 2;
  window.Answered(lost);
  ASSERT_EQ(window.Counts().lateAnswers, 1u);
  const std::vector<std::uint64_t> sent = Fill(window, &next);
  window.TimedOut(sent.front());
  EXPECT_EQ(window.Window(), 1u);
}

// A loss at a size the device has taken whole (paced by its answers, and
// no wider a burst than one it answered every read of) is chance, as on a
// lossy link: halved, the window goes back in slow start, a read per
// answer. A loss in a burst wider than any the device took whole may be its
// receive queue's: the threshold is halved too.
TEST(ReadWindow, ALossAtASizeTheDeviceTookWholeGoesBackInSlowStart) {
  struct Case {
    const char *name;
    bool burstTakenWhole;  // a burst of the full window answered, every read of it
    bool lossInABurst;     // the read lost went out in a burst of the full window
    unsigned threshold;    // after the loss
  };
  const Case cases[] = {
      {"paced reads, one lost", false, false, 8},
      {"a burst wider than any taken whole, one lost", false, true, 4},
      {"a burst as wide as one taken whole, one lost", true, true, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ReadWindow window(64, ReadWindow::Settings{2, 8, 1});
    std::uint64_t next = 1;
    std::deque<std::uint64_t> flight;
    const auto fill = [&] {
      for (const std::uint64_t id : Fill(window, &next)) flight.push_back(id);
    };
    const auto answerOldest = [&] {
      window.Answered(flight.front());
      flight.pop_front();
      fill();
    };
    // Paced by the answers, the window grows to its ceiling and is taken whole.
    fill();
    for (int i = 0; i < 40; ++i) answerOldest();
    ASSERT_EQ(window.Window(), 8u);
    const auto rewind = [&] {
      window.Reset();
      flight.clear();
      fill();  // one burst of the full window
    };
    if (c.burstTakenWhole) {
      rewind();
      for (int i = 0; i < 8; ++i) answerOldest();
    }
    if (c.lossInABurst) rewind();
    window.TimedOut(flight.front());
    flight.pop_front();
    EXPECT_EQ(window.Window(), 4u);
    EXPECT_EQ(window.Threshold(), c.threshold);
    // Replies to the reads sent before the loss grow nothing; then each
    // answer to a full window widens it by one up to the threshold.
    while (!flight.empty()) {
      window.Answered(flight.front());
      flight.pop_front();
    }
    fill();
    for (int i = 0; i < 4; ++i) answerOldest();
    EXPECT_EQ(window.Window(), c.threshold == 8 ? 8u : 5u);
  }
}

TEST(ReadWindow, ReadsInFlightHaveDistinctLengthsAndHeldOnesAreNotAsked) {
  struct Case {
    const char *name;
    unsigned blockSize;
    unsigned maxLength;
    std::vector<unsigned> inFlight;
    std::vector<unsigned> held;
    unsigned next;
  };
  const Case cases[] = {
      {"the longest free", 16, 16, {}, {}, 16},
      {"no more than the block", 16, 40, {}, {}, 16},
      {"below those in flight", 16, 16, {16, 15}, {}, 14},
      {"below those held", 16, 16, {16}, {15, 14}, 13},
      {"not 1 where 2 may be asked", 16, 16, {}, {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2}, 0},
      {"1 when only 1 byte may be read", 16, 1, {}, {}, 1},
      {"1 with a block of 1", 1, 16, {}, {}, 1},
      {"none while the only length is in flight", 1, 16, {1}, {}, 0},
      {"block size 2: only 2", 2, 2, {2}, {}, 0},
      {"nothing asked", 16, 0, {}, {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ReadWindow window(c.blockSize, ReadWindow::Settings{16, 16, 1});
    std::uint64_t id = 1;
    for (unsigned length : c.inFlight) window.Sent(id++, length, false);
    EXPECT_EQ(window.NextLength(c.maxLength, c.held), c.next);
    for (unsigned length : c.inFlight) EXPECT_FALSE(window.LengthFree(length, kNoneHeld));
    for (unsigned length : c.held) EXPECT_FALSE(window.LengthFree(length, c.held));
  }
  // Answered, lost or forgotten, a length is the window's no longer: only
  // the caller's hold keeps it.
  ReadWindow window(16, ReadWindow::Settings{8, 8, 1});
  window.Sent(1, 16, false);
  window.Sent(2, 15, false);
  window.Sent(3, 14, false);
  window.Answered(2);
  EXPECT_TRUE(window.LengthFree(16, kNoneHeld));
  EXPECT_TRUE(window.LengthFree(15, kNoneHeld));
  EXPECT_FALSE(window.LengthFree(14, kNoneHeld));
  EXPECT_FALSE(window.LengthFree(15, {15}));
  EXPECT_FALSE(window.LengthFree(17, kNoneHeld));
  EXPECT_FALSE(window.LengthFree(0, kNoneHeld));
}

TEST(ReadWindow, TheReadThatReachesAnEndGoesAlone) {
  ReadWindow window(64, ReadWindow::Settings{4, 4, 1});
  window.Sent(1, 64, false);
  window.Sent(2, 63, false);
  EXPECT_TRUE(window.CanSend(false));
  // It waits for every read in flight, answered or lost.
  EXPECT_FALSE(window.CanSend(true));
  window.Answered(1);
  EXPECT_FALSE(window.CanSend(true));
  window.TimedOut(2);
  EXPECT_TRUE(window.CanSend(true));
  // Nothing follows it until it was answered or lost.
  window.Sent(3, 10, true);
  EXPECT_FALSE(window.CanSend(false));
  EXPECT_FALSE(window.CanSend(true));
  window.Answered(3);
  EXPECT_TRUE(window.CanSend(true));
  window.Sent(4, 10, true);
  window.TimedOut(4);
  EXPECT_TRUE(window.CanSend(false));
  // A rewind forgets the reads in flight, but not what the device showed.
  ReadWindow rewound(64, ReadWindow::Settings{8, 8, 1});
  std::uint64_t next = 1;
  Fill(rewound, &next);
  rewound.Answered(8);  // 1..7 lost: 4
  Fill(rewound, &next);
  rewound.Reset();
  EXPECT_EQ(rewound.InFlight(), 0u);
  EXPECT_EQ(rewound.Window(), 4u);
  EXPECT_TRUE(rewound.CanSend(true));
  EXPECT_TRUE(rewound.Answered(9).empty());
  EXPECT_EQ(rewound.Window(), 4u);
}

// ---------------------------------------------------------------- against a device

namespace {

// A device that answers reads in order, `oneWayMs` away each way. It serves
// one request at a time (`serviceMs`) and holds up to `queue` more in its
// receive queue; one that finds the queue full is dropped. Each datagram,
// either way, is lost with `lossPercent` per cent; every `lateEvery`-th
// reply comes `lateMs` late, the device answering the next ones meanwhile.
struct DeviceModel {
  int oneWayMs = 10;
  int serviceMs = 2;
  std::size_t queue = 64;
  unsigned lossPercent = 0;
  std::uint32_t seed = 1;
  unsigned lateEvery = 0;
  int lateMs = 0;
};

// How the reader reads: the window's settings, each read's wait, and how
// long a lost read's length stays held for its late reply.
struct Reader {
  ReadWindow::Settings settings;
  int waitMs = 200;
  int holdMs = 400;
};

struct ReadRun {
  std::int64_t finishMs = -1;  // -1: not all read within the limit
  unsigned requests = 0;
  unsigned dropped = 0;        // by the device's full queue
  unsigned misattributed = 0;  // replies taken for another read's
  unsigned lossOrder = 0;      // the window's at the end
  unsigned limit = 0;          // the window's learned limit at the end
  ReadWindow::Counters counts;
};

// Reads `bytes` in reads of distinct lengths up to the block size; a reply
// is told from the others only by its length. The last read reaches the
// end. A lost read's bytes are read again.
ReadRun ReadAll(std::size_t bytes, unsigned blockSize, Reader reader, DeviceModel device) {
  struct Datagram {
    std::int64_t atMs;
    unsigned length;
    std::uint64_t id;  // the request it answers: the test's to check, not the reader's
  };
  struct Pending {
    unsigned length;
    std::int64_t deadlineMs;
    std::int64_t heldUntilMs;  // lost: its late reply may come until then
  };
  std::uint32_t random = device.seed;
  const auto lose = [&] {
    random = random * 1664525u + 1013904223u;
    return device.lossPercent > 0 && (random >> 8) % 100 < device.lossPercent;
  };
  ReadWindow window(blockSize, reader.settings);
  ReadRun run;
  std::deque<Datagram> toDevice, queue;
  std::vector<Datagram> toReader;
  std::int64_t busyUntil = -1;
  bool busy = false;
  Datagram serving{};
  unsigned replies = 0;
  std::map<std::uint64_t, Pending> pending;  // in flight, or lost and held
  std::uint64_t nextId = 1;
  std::size_t done = 0;
  std::size_t planned = 0;  // done, and what the reads in flight will bring
  const auto lost = [&](std::uint64_t id, std::int64_t now) {
    planned -= pending.at(id).length;
    pending.at(id).heldUntilMs = now + reader.holdMs;
  };
  for (std::int64_t now = 0; now < 60000; ++now) {
    // The device: finish, take arrivals, start the next.
    if (busy && busyUntil <= now) {
      busy = false;
      const bool late = device.lateEvery != 0 && ++replies % device.lateEvery == 0;
      if (!lose()) toReader.push_back({now + device.oneWayMs + (late ? device.lateMs : 0), serving.length, serving.id});
    }
    while (!toDevice.empty() && toDevice.front().atMs <= now) {
      if (queue.size() < device.queue || (!busy && queue.empty())) {
        queue.push_back(toDevice.front());
      } else {
        ++run.dropped;
      }
      toDevice.pop_front();
      if (!busy && !queue.empty()) {
        serving = queue.front();
        queue.pop_front();
        busy = true;
        busyUntil = now + device.serviceMs;
      }
    }
    if (!busy && !queue.empty()) {
      serving = queue.front();
      queue.pop_front();
      busy = true;
      busyUntil = now + device.serviceMs;
    }
    // The reader: replies, then waits that ran out, then new reads.
    for (auto reply = toReader.begin(); reply != toReader.end();) {
      if (reply->atMs > now) {
        ++reply;
        continue;
      }
      const auto read = std::find_if(pending.begin(), pending.end(),
                                     [&](const auto &entry) { return entry.second.length == reply->length; });
      if (read != pending.end()) {
        const std::uint64_t id = read->first;
        if (id != reply->id) ++run.misattributed;
        const bool wasLost = read->second.heldUntilMs >= 0;
        pending.erase(read);
        if (!wasLost) done += reply->length;
        for (std::uint64_t earlier : window.Answered(id)) lost(earlier, now);
      }
      reply = toReader.erase(reply);
    }
    std::vector<unsigned> held;
    for (auto it = pending.begin(); it != pending.end();) {
      Pending &read = it->second;
      if (read.heldUntilMs < 0 && read.deadlineMs <= now) {
        window.TimedOut(it->first);
        lost(it->first, now);
      }
      if (read.heldUntilMs >= 0 && read.heldUntilMs <= now) {
        it = pending.erase(it);
        continue;
      }
      if (read.heldUntilMs >= 0) held.push_back(read.length);
      ++it;
    }
    if (done == bytes) {
      run.finishMs = now;
      break;
    }
    while (planned < bytes) {
      const std::size_t rest = bytes - planned;
      const unsigned length =
          window.NextLength(static_cast<unsigned>(std::min<std::size_t>(rest, blockSize)), held);
      const bool reachesEnd = length >= rest;
      if (length == 0 || !window.CanSend(reachesEnd)) break;
      window.Sent(nextId, length, reachesEnd);
      pending[nextId] = {length, now + reader.waitMs, -1};
      planned += length;
      ++run.requests;
      if (!lose()) toDevice.push_back({now + device.oneWayMs, length, nextId});
      ++nextId;
    }
  }
  run.counts = window.Counts();
  run.lossOrder = window.LossOrder();
  run.limit = window.Limit();
  return run;
}

const Reader kWindowed{};
const Reader kStopAndWait{ReadWindow::Settings{1, 1, 1}};

}  // namespace

TEST(ReadWindowAgainstADevice, GrowsToItsCeilingWhileRepliesCome) {
  const DeviceModel device;  // 10 ms away, a deep queue, no loss
  const ReadRun windowed = ReadAll(8192, 64, kWindowed, device);
  const ReadRun stopAndWait = ReadAll(8192, 64, kStopAndWait, device);
  ASSERT_GT(windowed.finishMs, 0);
  ASSERT_GT(stopAndWait.finishMs, 0);
  EXPECT_EQ(windowed.counts.largest, 16u);
  EXPECT_EQ(windowed.counts.lostByOrder + windowed.counts.lostByTimer, 0u);
  EXPECT_EQ(windowed.dropped, 0u);
  EXPECT_EQ(windowed.misattributed, 0u);
  EXPECT_LT(windowed.finishMs * 5, stopAndWait.finishMs);
}

TEST(ReadWindowAgainstADevice, AReceiveQueueOfOneLosesNothingButSpeed) {
  struct Case {
    const char *name;
    DeviceModel device;
  };
  const Case cases[] = {
      {"a long link", DeviceModel{10, 2, 1, 0, 1, 0, 0}},
      {"a slow device close by", DeviceModel{1, 5, 1, 0, 1, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ReadRun stopAndWait = ReadAll(4096, 64, kStopAndWait, c.device);
    const ReadRun starting = ReadAll(4096, 64, Reader{ReadWindow::Settings{2, 2, 1}}, c.device);
    const ReadRun growing = ReadAll(4096, 64, kWindowed, c.device);
    ASSERT_GT(stopAndWait.finishMs, 0);
    ASSERT_GT(starting.finishMs, 0);
    ASSERT_GT(growing.finishMs, 0);
    // Stop-and-wait, and the window the reads start with, never fill the queue.
    EXPECT_EQ(stopAndWait.dropped, 0u);
    EXPECT_EQ(starting.dropped, 0u);
    // A window that grows past what the device holds loses reads, finds
    // each by order or by its wait, shrinks, and is never slower.
    EXPECT_GT(growing.dropped, 0u);
    EXPECT_EQ(growing.counts.lostByOrder + growing.counts.lostByTimer, growing.dropped);
    EXPECT_LE(growing.finishMs, stopAndWait.finishMs);
    EXPECT_LE(starting.finishMs, stopAndWait.finishMs);
  }
}

TEST(ReadWindowAgainstADevice, LearnsWhatTheReceiveQueueHoldsAndStopsLosingThere) {
  // Close by (answers as soon as served), 1 ms a read: the device takes its
  // queue and the one it serves in flight.
  struct Case {
    std::size_t queue;
    unsigned limit;
  };
  for (const Case c : {Case{1, 2}, Case{3, 4}}) {
    SCOPED_TRACE(c.queue);
    const DeviceModel device{0, 1, c.queue, 0, 1, 0, 0};
    const ReadRun run = ReadAll(65536, 64, kWindowed, device);
    const ReadRun stopAndWait = ReadAll(65536, 64, kStopAndWait, device);
    ASSERT_GT(run.finishMs, 0);
    // A thousand reads; only the first few, until the limit is learned, are dropped.
    EXPECT_GT(run.requests, 1000u);
    EXPECT_GT(run.dropped, 0u);
    EXPECT_LE(run.dropped, 12u);
    EXPECT_EQ(run.limit, c.limit);
    EXPECT_LE(run.finishMs, stopAndWait.finishMs);
    // Replies that come late were not dropped: no limit is learned from them.
    const ReadRun late = ReadAll(65536, 64, kWindowed, DeviceModel{0, 1, c.queue, 0, 1, 50, 30});
    ASSERT_GT(late.finishMs, 0);
    EXPECT_GT(late.counts.lateAnswers, 0u);
    EXPECT_EQ(late.limit, 16u);
  }
}

TEST(ReadWindowAgainstADevice, RandomLossDoesNotCapTheWindow) {
  // 1 % each way, 10 ms away, a deep queue.
  for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    const ReadRun run = ReadAll(65536, 64, kWindowed, DeviceModel{10, 2, 64, 1, seed, 0, 0});
    ASSERT_GT(run.finishMs, 0);
    EXPECT_GT(run.counts.reductions, 10u);
    EXPECT_EQ(run.counts.largest, 16u);
    EXPECT_GE(run.limit, 15u);
  }
  // 10 % each way, close by: two episodes may begin at a size before it is
  // proved, but never is the limit below the window the reads start with,
  // which a receive queue of one holds.
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    const ReadRun run = ReadAll(65536, 64, kWindowed, DeviceModel{1, 1, 64, 10, seed, 0, 0});
    ASSERT_GT(run.finishMs, 0);
    EXPECT_GT(run.counts.reductions, 100u);
    EXPECT_GE(run.limit, 2u);
  }
}

TEST(ReadWindowAgainstADevice, LossEachWayIsFoundByOrderAndShrinksTheWindow) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const DeviceModel device{10, 2, 64, 5, seed, 0, 0};
    const ReadRun windowed = ReadAll(8192, 64, kWindowed, device);
    const ReadRun stopAndWait = ReadAll(8192, 64, kStopAndWait, device);
    ASSERT_GT(windowed.finishMs, 0);
    ASSERT_GT(stopAndWait.finishMs, 0);
    const ReadWindow::Counters &counts = windowed.counts;
    // Most losses need no wait: a later reply shows them.
    EXPECT_GT(counts.lostByOrder, 2 * counts.lostByTimer);
    EXPECT_GE(counts.reductions, 1u);
    EXPECT_LE(counts.reductions, counts.lostByOrder + counts.lostByTimer);
    EXPECT_EQ(windowed.misattributed, 0u);
    EXPECT_LT(windowed.finishMs * 3, stopAndWait.finishMs);
  }
}

TEST(ReadWindowAgainstADevice, AnOvertakenReplyIsHeldForAndTeachesTheOrder) {
  // Every 7th reply 100 ms late while the device goes on answering.
  const DeviceModel device{10, 2, 64, 0, 1, 7, 100};
  const ReadRun held = ReadAll(8192, 64, kWindowed, device);
  ASSERT_GT(held.finishMs, 0);
  EXPECT_EQ(held.misattributed, 0u);
  // The first overtaken replies are taken for losses; their late answers
  // raise the threshold until overtaken replies are waited for.
  EXPECT_GT(held.counts.lateAnswers, 0u);
  EXPECT_GT(held.lossOrder, 1u);
  const unsigned lateReplies = held.requests / 7;
  EXPECT_LT(held.counts.lateAnswers * 2, lateReplies);
  // Without the hold, a late reply is taken for a later read of its length.
  const ReadRun unheld = ReadAll(8192, 64, Reader{ReadWindow::Settings{}, 200, 0}, device);
  EXPECT_GT(unheld.misattributed, 0u);
}
