// The station's console view: on a terminal a picture redrawn in place, with
// the units' results, warnings and halts scrolling above it; into a pipe one
// plain line per event. Called on the engine's thread only.
#include <cstdio>
#include <string>
#include <vector>

#include "station_view.h"
#include "terminal.h"

namespace pelk::app {
namespace {

using station::StationEvent;
using station::StationSnapshot;

constexpr std::int64_t kRedrawPeriodMs = 100;  // at most ten pictures a second
constexpr std::size_t kDefaultWidth = 80;

class PlainStationConsole : public station::StationObserver {
 public:
  explicit PlainStationConsole(std::FILE *out) : out_(out) {}

  void OnEvent(const StationEvent &event) override {
    std::fprintf(out_, "%s\n", StationEventLine(event, ClockOfDay(event.utcMs)).c_str());
    std::fflush(out_);
  }

  void OnSnapshot(const StationSnapshot &snapshot) override {
    if (!started_) {
      started_ = true;
      std::fprintf(out_, "%s\n", StationHeaderLines(snapshot).front().c_str());
    }
    if (snapshot.finished && !finished_) {
      finished_ = true;
      std::fprintf(out_, "%s\n", StationCountsLine(snapshot).c_str());
    }
    std::fflush(out_);
  }

 private:
  std::FILE *out_;
  bool started_ = false;
  bool finished_ = false;
};

class LiveStationConsole : public station::StationObserver {
 public:
  LiveStationConsole(std::FILE *out, bool colour) : out_(out), colour_(colour) {}

  // Info events are what the picture shows already; the rest scroll above it.
  void OnEvent(const StationEvent &event) override {
    if (event.kind == StationEvent::Kind::Info) return;
    std::string frame = Erase();
    frame += StationEventLine(event, ClockOfDay(event.utcMs)) + "\n";
    linesDrawn_ = 0;
    if (haveSnapshot_) frame += Picture();
    Write(frame);
  }

  void OnSnapshot(const StationSnapshot &snapshot) override {
    last_ = snapshot;
    haveSnapshot_ = true;
    if (!snapshot.finished && linesDrawn_ > 0 && snapshot.nowMs - lastDrawMs_ < kRedrawPeriodMs) return;
    lastDrawMs_ = snapshot.nowMs;
    std::string frame = Erase();  // before Picture counts the new lines
    frame += Picture();
    Write(frame);
  }

 private:
  // Back to the picture's first line, clearing it and all below.
  std::string Erase() const {
    if (linesDrawn_ == 0) return std::string();
    return "\033[" + std::to_string(linesDrawn_) + "A\r\033[J";
  }

  std::string Picture() {
    const int columns = TerminalColumns(out_);
    // One column spare: a line that fills the last one wraps on some terminals.
    const std::size_t width = columns > 1 ? static_cast<std::size_t>(columns - 1) : kDefaultWidth - 1;
    std::string text;
    const std::vector<std::string> lines = StationScreenLines(last_, colour_, width);
    for (const std::string &line : lines) text += line + "\n";
    linesDrawn_ = lines.size();
    return text;
  }

  void Write(const std::string &text) {
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
  }

  std::FILE *out_;
  bool colour_;
  StationSnapshot last_;
  bool haveSnapshot_ = false;
  std::size_t linesDrawn_ = 0;
  std::int64_t lastDrawMs_ = 0;
};

}  // namespace

std::unique_ptr<station::StationObserver> MakeStationConsole(std::FILE *out, bool live, bool colour) {
  if (live) return std::make_unique<LiveStationConsole>(out, colour);
  return std::make_unique<PlainStationConsole>(out);
}

}  // namespace pelk::app
