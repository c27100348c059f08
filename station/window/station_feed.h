// The hand-over from the engine's thread to the window's. The engine calls
// the observer on its own thread; the feed keeps the latest snapshot (older
// ones are of no use once a newer one came) and the events in order, and
// wakes the window once per batch, so the window's queue holds at most one
// hand-over however fast the engine reports. The window takes the batch on
// its own thread and never waits for the engine: the lock is held only to
// move the values.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "station_snapshot.h"

namespace pelk::stationgui {

class StationFeed : public station::StationObserver {
 public:
  // The events kept while the window does not take them; older ones are
  // dropped and counted.
  static constexpr std::size_t kMaxEvents = 1000;

  // wake runs on the engine's thread when a batch becomes ready; it must
  // only post (CallAfter), never touch the window.
  explicit StationFeed(std::function<void()> wake) : wake_(std::move(wake)) {}

  void OnEvent(const station::StationEvent &event) override;
  void OnSnapshot(const station::StationSnapshot &snapshot) override;

  struct Batch {
    std::optional<station::StationSnapshot> snapshot;
    std::vector<station::StationEvent> events;
    std::size_t droppedEvents = 0;
  };
  // On the window's thread: everything since the last take.
  Batch Take();

 private:
  void WakeOnce(std::unique_lock<std::mutex> &lock);

  std::function<void()> wake_;
  std::mutex mutex_;
  Batch pending_;
  bool woken_ = false;  // a wake is posted and not yet taken
};

}  // namespace pelk::stationgui
