#include "station_feed.h"

namespace pelk::stationgui {

void StationFeed::OnEvent(const station::StationEvent &event) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (pending_.events.size() >= kMaxEvents) {
    pending_.events.erase(pending_.events.begin());
    ++pending_.droppedEvents;
  }
  pending_.events.push_back(event);
  WakeOnce(lock);
}

void StationFeed::OnSnapshot(const station::StationSnapshot &snapshot) {
  std::unique_lock<std::mutex> lock(mutex_);
  pending_.snapshot = snapshot;
  WakeOnce(lock);
}

void StationFeed::WakeOnce(std::unique_lock<std::mutex> &lock) {
  if (woken_) return;
  woken_ = true;
  lock.unlock();
  if (wake_) wake_();
}

StationFeed::Batch StationFeed::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  Batch batch = std::move(pending_);
  pending_ = Batch();
  woken_ = false;
  return batch;
}

}  // namespace pelk::stationgui
