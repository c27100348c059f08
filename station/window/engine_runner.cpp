#include "engine_runner.h"

#include "log_lock.h"

namespace pelk::stationgui {

EngineRunner::EngineRunner(StationListener &listener, Post post, station::EngineSettings settings)
    : listener_(listener),
      post_(std::move(post)),
      settings_(std::move(settings)),
      feed_([this] { post_([this] { listener_.OnFeed(); }); }) {}

EngineRunner::~EngineRunner() {
  Abort();
  Join();
}

void EngineRunner::Join() {
  if (worker_.joinable()) worker_.join();
}

void EngineRunner::Load(const std::string &configPath) {
  Join();
  worker_ = std::thread([this, configPath] {
    auto loaded = std::make_shared<LoadedStation>();
    loaded->configPath = configPath;
    std::string error;
    auto image = std::make_shared<station::StationImage>();
    if (!station::ReadStationConfig(configPath, &loaded->config, &error) ||
        !station::LoadStationImage(loaded->config.imagePath, loaded->config.pinnedSha256, image.get(), &error)) {
      post_([this, error] { listener_.OnLoadFailed(error); });
      return;
    }
    loaded->image = std::move(image);
    // Whether another station runs on the folder now; the run takes the
    // lock for itself when it opens.
    if (!station::LockLogFolder(loaded->config.logFolder, &error)) loaded->lockHolder = error;
    post_([this, loaded] {
      loaded_ = loaded;
      listener_.OnLoaded(*loaded);
    });
  });
}

void EngineRunner::Start() {
  if (!loaded_) return;
  {
    std::lock_guard<std::mutex> lock(engineMutex_);
    if (engine_) return;  // one run at a time
    station::EngineSettings settings = settings_;
    settings.identity.station = loaded_->config.stationId;
    engine_ = std::make_unique<station::StationEngine>(loaded_->config, loaded_->image, settings, feed_);
  }
  Join();
  worker_ = std::thread([this] { RunEngine(); });
}

void EngineRunner::RunEngine() {
  station::StationEngine *engine;
  {
    std::lock_guard<std::mutex> lock(engineMutex_);
    engine = engine_.get();
  }
  std::string error;
  if (!engine->Open(&error)) {
    {
      std::lock_guard<std::mutex> lock(engineMutex_);
      engine_.reset();
    }
    post_([this, error] { listener_.OnStartFailed(error); });
    return;
  }
  post_([this] { listener_.OnStarted(); });
  const int status = engine->Run();
  // The engine stays until the window has taken the last reports; the next
  // Start makes a new one.
  post_([this, status] {
    Join();
    {
      std::lock_guard<std::mutex> lock(engineMutex_);
      engine_.reset();
    }
    listener_.OnFinished(status);
  });
}

void EngineRunner::WithEngine(const std::function<void(station::StationEngine &)> &command) {
  std::lock_guard<std::mutex> lock(engineMutex_);
  if (engine_) command(*engine_);
}

void EngineRunner::Drain() {
  WithEngine([](station::StationEngine &engine) { engine.Drain(); });
}

void EngineRunner::Abort() {
  WithEngine([](station::StationEngine &engine) { engine.Abort(); });
}

void EngineRunner::Acknowledge(const std::string &slot) {
  WithEngine([&slot](station::StationEngine &engine) { engine.Acknowledge(slot, station::AckSource::Window); });
}

void EngineRunner::AcknowledgeStation() {
  WithEngine([](station::StationEngine &engine) { engine.AcknowledgeStation(station::AckSource::Window); });
}

void EngineRunner::SetSerial(const std::string &slot, const std::string &serial) {
  WithEngine([&slot, &serial](station::StationEngine &engine) { engine.SetSerial(slot, serial); });
}

}  // namespace pelk::stationgui
