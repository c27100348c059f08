// What the window asks of the station, and what it is told back. The
// window calls the commands on its own thread and they return at once; the
// answers come back on the window's thread too (EngineRunner posts them), so
// the window never waits for the engine, the network, the disk or a power
// command.
#pragma once

#include <memory>
#include <string>

#include "station_config.h"
#include "station_feed.h"
#include "station_image.h"

namespace pelk::stationgui {

// A configuration read and its image loaded and hashed, before any run.
struct LoadedStation {
  std::string configPath;
  station::StationConfig config;
  std::shared_ptr<const station::StationImage> image;
  // Non-empty when another station holds the log folder's lock now.
  std::string lockHolder;
};

class StationControl {
 public:
  virtual ~StationControl() = default;
  // Reads the configuration and loads its image.
  virtual void Load(const std::string &configPath) = 0;
  // Opens the station (lock, log, sockets) and runs it, once loaded.
  virtual void Start() = 0;
  virtual void Drain() = 0;
  virtual void Abort() = 0;
  virtual void Acknowledge(const std::string &slot) = 0;
  virtual void AcknowledgeStation() = 0;
  virtual void SetSerial(const std::string &slot, const std::string &serial) = 0;
  // What the engine reported since the last take.
  virtual StationFeed::Batch TakeFeed() = 0;
};

// The window's side: each call comes on the window's thread.
class StationListener {
 public:
  virtual ~StationListener() = default;
  virtual void OnLoaded(const LoadedStation &station) = 0;
  virtual void OnLoadFailed(const std::string &error) = 0;
  virtual void OnStarted() = 0;
  virtual void OnStartFailed(const std::string &error) = 0;
  // Reports wait in TakeFeed.
  virtual void OnFeed() = 0;
  // The run ended with the station's exit status.
  virtual void OnFinished(int status) = 0;
};

}  // namespace pelk::stationgui
