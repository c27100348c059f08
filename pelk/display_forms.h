// The three forms of Display.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "display.h"

namespace pelk::app {

// Writes a line for notices and events as they come. It leaves Refresh as the base's empty one, so
// progress between events prints nothing.
class PlainDisplay : public Display {
 public:
  PlainDisplay(std::FILE *out, SessionJob job);
  void Notice(const std::string &text) override;
  void Event(const DeviceStatus &device, const SessionEvent &event) override;
  void Finish(const std::vector<DeviceStatus> &devices) override;

 private:
  std::FILE *out_;
  SessionJob job_;
};

// Draws from the device states given to Refresh and Finish; single events are ignored, since Event
// is not overridden.
class LiveDisplay : public Display {
 public:
  static constexpr int kRedrawPeriodMs = 100;  // at most ten pictures a second

  LiveDisplay(std::FILE *out, SessionJob job, bool colour);
  void Notice(const std::string &text) override;
  void Refresh(const std::vector<DeviceStatus> &devices, std::int64_t nowMs) override;
  void Finish(const std::vector<DeviceStatus> &devices) override;

 private:
  void Draw(const std::vector<DeviceStatus> &devices);

  std::FILE *out_;
  SessionJob job_;
  bool colour_;
  std::size_t linesDrawn_ = 0;
  std::int64_t lastDrawMs_ = 0;
};

// Overrides Finish alone, so notices and events never mix with the report on the stream.
class JsonDisplay : public Display {
 public:
  explicit JsonDisplay(std::FILE *out);
  void Finish(const std::vector<DeviceStatus> &devices) override;

 private:
  // Flushed by Finish but not closed here; it must stay open until then.
  std::FILE *out_;
};

// One array entry per device, in the order given. Only the forward declaration of json is included
// here, so a caller must include nlohmann/json.hpp.
nlohmann::json JsonReport(const std::vector<DeviceStatus> &devices);

}  // namespace pelk::app
