// The station's engine on a worker thread, for the window: the same
// StationEngine that `pelk station` runs on its main thread. Loading the
// configuration and its image, opening the station and the run itself all
// happen on worker threads; the answers are posted to the window's thread.
// No toolkit here: the window hands in how to post to its thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "station_control.h"
#include "station_engine.h"

namespace pelk::stationgui {

class EngineRunner : public StationControl {
 public:
  // Runs a function on the window's thread, later (wxWindow::CallAfter).
  using Post = std::function<void(std::function<void()>)>;

  EngineRunner(StationListener &listener, Post post, station::EngineSettings settings);
  // Aborts a run still going and waits for its end.
  ~EngineRunner() override;

  void Load(const std::string &configPath) override;
  void Start() override;
  void Drain() override;
  void Abort() override;
  void Acknowledge(const std::string &slot) override;
  void AcknowledgeStation() override;
  void SetSerial(const std::string &slot, const std::string &serial) override;
  StationFeed::Batch TakeFeed() override { return feed_.Take(); }

 private:
  void Join();
  void RunEngine();
  // Runs command on the engine, if one runs.
  void WithEngine(const std::function<void(station::StationEngine &)> &command);

  StationListener &listener_;
  Post post_;
  station::EngineSettings settings_;
  StationFeed feed_;
  std::shared_ptr<const LoadedStation> loaded_;  // set on the window's thread
  std::thread worker_;                           // the load, or the run
  std::mutex engineMutex_;
  std::unique_ptr<station::StationEngine> engine_;
};

}  // namespace pelk::stationgui
