// The station window's tests on a private Xvfb: a main that starts the
// display and the toolkit (a private HOME, so the window's settings are the
// test's own), a fake station for windows shown without the engine, and
// what the tests look at: a tile's colour on the screen, pictures.
#pragma once

#include <gtest/gtest.h>
#include <wx/weakref.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engineering_frame.h"
#include "station_frame.h"
#include "wx_pump.h"

namespace pelk::stationtest {

using guitest::Pump;
using guitest::Utf8;
using guitest::WaitFor;
using namespace pelk::stationgui;

// Empty when the display is ready, else why the tests skip.
const std::string &SkipReason();

// A station that never runs: it records the commands and hands the window
// the batches a test gives it.
class FakeControl : public StationControl {
 public:
  void Load(const std::string &path) override { loaded = path; }
  void Start() override { commands.push_back("start"); }
  void Drain() override { commands.push_back("drain"); }
  void Abort() override { commands.push_back("abort"); }
  void Acknowledge(const std::string &slot) override { commands.push_back("ack " + slot); }
  void AcknowledgeStation() override { commands.push_back("ack station"); }
  void SetSerial(const std::string &slot, const std::string &serial) override {
    commands.push_back("serial " + slot + " " + serial);
  }
  StationFeed::Batch TakeFeed() override {
    StationFeed::Batch batch = std::move(pending);
    pending = StationFeed::Batch();
    return batch;
  }

  std::string loaded;
  std::vector<std::string> commands;
  StationFeed::Batch pending;
};

// A configured station of n slots A, B, ... on fix0, fix1, ... with an
// image that is not on disk (the fake never loads it).
LoadedStation StationOf(int slots);
// Its snapshot with each slot in the state given, a unit in every slot
// that is not empty, and a few figures.
station::StationSnapshot SnapshotOf(const LoadedStation &station, const std::vector<station::SlotState> &states);

// Share of the pixels of a window's rectangle on the screen within a small
// distance of colour.
double ShareOfColour(const wxRect &screenRect, const wxColour &colour);

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // An operator window on a fake station, shown at size and loaded.
  StationFrame *OperatorWindow(bool russian, const LoadedStation &station, const wxSize &size = wxSize(1024, 720));
  // Shows a snapshot as the feed would hand it over.
  void Show(const station::StationSnapshot &snapshot);
  // Saves what the screen shows of window as <shots>/<name>.png, when the
  // build named a folder (PELK_STATION_SHOTS_DIR).
  void Shoot(wxWindow *window, const std::string &name);
  void CloseAll();

  FakeControl *fake = nullptr;
  StationFrame *frame = nullptr;
  std::vector<wxWeakRef<wxFrame>> opened;
};

}  // namespace pelk::stationtest
