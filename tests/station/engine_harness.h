// The whole station engine on a fake line (fake_line.h): a configuration of
// slots on fixtures fix0, fix1, ..., a small image, a log folder of its own,
// and the observer's events. Run moves the fake clock wake by wake.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_line.h"
#include "station_engine.h"

namespace pelk::station {

class EngineHarness : public testing::Test, public StationObserver {
 protected:
  EngineHarness();
  ~EngineHarness() override;

  // slots: the number of fixtures (slot names "A", "B", ...).
  void Configure(std::size_t slots);
  // Opens the engine and begins its run.
  void Start();
  // Wakes the engine until until() holds or ms of fake time passed; true
  // when it held.
  bool RunUntil(const std::function<bool()> &until, std::int64_t ms = 60000);
  void RunFor(std::int64_t ms);
  int Stop();  // drains (finishing units in progress) and ends the run

  // A unit put in slot's fixture: blank, or holding the image.
  void Blank(std::size_t slot, const std::string &mac);
  void Holding(std::size_t slot, const std::string &mac);
  // A unit whose application never starts after the flash: it fails its boot check.
  void NeverBoots(std::size_t slot, const std::string &mac);
  void Remove(std::size_t slot) { line.Remove(Fixture(slot)); }
  static std::string Fixture(std::size_t slot) { return "fix" + std::to_string(slot); }

  const SlotSnapshot &Slot(std::size_t slot) const { return snapshot.slots.at(slot); }
  SlotState State(std::size_t slot) const { return Slot(slot).view.state; }
  // The log's records of a kind, as the file holds them.
  std::vector<nlohmann::json> Records(const std::string &kind) const;

  // StationObserver.
  void OnEvent(const StationEvent &event) override { events.push_back(event); }
  void OnSnapshot(const StationSnapshot &taken) override { snapshot = taken; }

  fake::FakeLine line;
  StationConfig config;
  std::shared_ptr<StationImage> image;
  EngineSettings settings;
  std::unique_ptr<StationEngine> engine;
  StationSnapshot snapshot;
  std::vector<StationEvent> events;
  std::string folder;
};

}  // namespace pelk::station
