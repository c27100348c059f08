// A station over a UnitBed's fixtures, for the bed tests and the line
// benchmark: its configuration (slot A on fix0, B on fix1, ...), an image
// and its log in a folder of its own, and an observer that keeps what the
// engine reports. The engine is opened in the station namespace; its
// sockets keep that namespace, so it may run on any thread.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "station_engine.h"
#include "testbed.h"

namespace pelk::station::bed {

// size bytes from a seeded generator.
std::vector<unsigned char> TestImage(std::size_t size, unsigned seed);
// The bytes as an Intel HEX file's text.
std::string HexText(const std::vector<unsigned char> &bytes);

// Keeps the events and the latest snapshot; counts passes shown on a slot
// before their pass was on record (a unit shown passed without its verify
// and boot check), which must stay 0.
class Recorder : public StationObserver {
 public:
  void OnEvent(const StationEvent &event) override;
  void OnSnapshot(const StationSnapshot &snapshot) override;
  std::string Events() const;
  StationSnapshot Last() const;
  int PassesShownUnrecorded() const;

 protected:
  mutable std::mutex mutex_;

 private:
  std::vector<std::string> events_;
  StationSnapshot last_;
  std::map<std::string, int> passesRecorded_, passesShown_;
  std::map<std::string, bool> wasPass_;
  int passesShownUnrecorded_ = 0;
};

struct Station {
  testbed::TempDir dir{"pelk-station-bed"};
  StationConfig config;
  std::shared_ptr<StationImage> image = std::make_shared<StationImage>();
  EngineSettings settings;

  // One slot per fixture; the image's HEX file is written and loaded.
  Station(const testbed::UnitBed &bed, const std::vector<unsigned char> &content);

  // Opens the engine in the station namespace; null with *error.
  std::unique_ptr<StationEngine> Open(const testbed::UnitBed &bed, StationObserver &observer,
                                      std::string *error) const;

  // The unit records of the log file, in order.
  static std::vector<nlohmann::json> Units(const std::string &logFile);
  // Every record of the run's log folder (each day file, oldest first).
  static std::vector<nlohmann::json> Records(const std::string &logFile);
};

// Waits at most ms for the recorder's latest snapshot to satisfy done.
template <typename Done>
bool WaitFor(const Recorder &recorder, Done done, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (done(recorder.Last())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace pelk::station::bed
