// The hand-over between the engine's thread and the window's.
#include "station_feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace pelk::stationgui {
namespace {

// Checks the feed that gathers reports until Take empties it, with one wake call per batch. A
// newer snapshot replaces the one before, while events queue in order up to kMaxEvents and the
// overflow is counted. The first two tests use one thread and exact counts; the last reports from
// a second thread, so its wake counts are checked as bounds.
station::StationSnapshot SnapshotAt(std::int64_t nowMs) {
  station::StationSnapshot snapshot;
  snapshot.nowMs = nowMs;
  return snapshot;
}

station::StationEvent Event(const std::string &text) {
  station::StationEvent event;
  event.text = text;
  return event;
}

TEST(StationFeed, OneWakePerBatchTheLatestSnapshotAndEveryEventInOrder) {
  int wakes = 0;
  StationFeed feed([&] { ++wakes; });
  feed.OnSnapshot(SnapshotAt(1));
  feed.OnEvent(Event("a"));
  feed.OnSnapshot(SnapshotAt(2));
  feed.OnEvent(Event("b"));
  EXPECT_EQ(wakes, 1);
  StationFeed::Batch batch = feed.Take();
  ASSERT_TRUE(batch.snapshot.has_value());
  EXPECT_EQ(batch.snapshot->nowMs, 2);
  ASSERT_EQ(batch.events.size(), 2u);
  EXPECT_EQ(batch.events[0].text, "a");
  EXPECT_EQ(batch.events[1].text, "b");
  // Nothing new: nothing to take, and the next report wakes again.
  batch = feed.Take();
  EXPECT_FALSE(batch.snapshot.has_value());
  EXPECT_TRUE(batch.events.empty());
  feed.OnEvent(Event("c"));
  EXPECT_EQ(wakes, 2);
}

TEST(StationFeed, AWindowThatFallsBehindLosesTheOldestEventsAndIsTold) {
  StationFeed feed([] {});
  // Five events over the limit: "0" to "4" are dropped, so the front is "5".
  for (std::size_t i = 0; i < StationFeed::kMaxEvents + 5; ++i) feed.OnEvent(Event(std::to_string(i)));
  const StationFeed::Batch batch = feed.Take();
  ASSERT_EQ(batch.events.size(), StationFeed::kMaxEvents);
  EXPECT_EQ(batch.events.front().text, "5");
  EXPECT_EQ(batch.droppedEvents, 5u);
}

TEST(StationFeed, ReportsFromAnotherThreadAllArrive) {
  // Atomic because the wake function runs on the reporting thread while this one reads the count.
  std::atomic<int> wakes{0};
  StationFeed feed([&] { ++wakes; });
  // Must stay within what the queue can hold: the loop below ends on the number of events taken,
  // and a dropped one would never be counted.
  constexpr int kEvents = 500;
  std::thread engine([&] {
    for (int i = 0; i < kEvents; ++i) {
      feed.OnEvent(Event(std::to_string(i)));
      feed.OnSnapshot(SnapshotAt(i));
    }
  });
  int taken = 0;
  int takes = 0;
  std::int64_t lastSnapshot = -1;
  int next = 0;
  while (taken < kEvents) {
    // One hand-over at a time: a wake per take at most, however fast the
    // engine reports (a wake per report would queue hundreds).
    EXPECT_LE(wakes.load(), takes + 1);
    const StationFeed::Batch batch = feed.Take();
    ++takes;
    for (const station::StationEvent &event : batch.events) EXPECT_EQ(event.text, std::to_string(next++));
    taken += static_cast<int>(batch.events.size());
    if (batch.snapshot) {
      EXPECT_GT(batch.snapshot->nowMs, lastSnapshot);
      lastSnapshot = batch.snapshot->nowMs;
    }
  }
  engine.join();
  // The last snapshot is reported after the last event, so the loop may end without it; after the
  // join it must be here or already taken.
  const StationFeed::Batch rest = feed.Take();
  if (rest.snapshot) lastSnapshot = rest.snapshot->nowMs;
  EXPECT_EQ(lastSnapshot, kEvents - 1);
  EXPECT_LE(wakes.load(), takes + 2);
}

}  // namespace
}  // namespace pelk::stationgui
