/*
 * Builds made-up station data and runs real station windows on a FakeControl, then reads the
 * result back from the screen. StationOf makes a configuration, SnapshotOf derives a snapshot from
 * it, OperatorWindow opens a frame on it, and Show passes snapshots in through the fake's pending
 * batch. OperatorWindow has to come before Show, which uses the frame and fake pointers it sets.
 * CloseAll ends the windows and clears those pointers.
 */
#include "window_harness.h"

#include <wx/config.h>
#include <wx/filefn.h>
#include <wx/gdicmn.h>

#include <cstdlib>

#include "screen_capture.h"

namespace pelk::stationtest {

LoadedStation StationOf(int slots) {
  LoadedStation station;
  station.configPath = "/etc/pelk/line1.toml";
  station.config.stationId = "line1-st3";
  for (int i = 0; i < slots; ++i) {
    station::SlotConfig slot;
    slot.name = std::string(1, static_cast<char>('A' + i));
    slot.interface = "fix" + std::to_string(i);
    // The slots share one address; the name and the interface tell them apart.
    slot.address = "198.19.0.2";
    station.config.slots.push_back(slot);
  }
  auto image = std::make_shared<station::StationImage>();
  image->name = "pelk-app-2.3.1.hex";
  image->fileSha256 = "1215af026ae1b5e0c3ad9f0e3f1c3bf1d1ed2e3a0f1b2c3d4e5f60718293a4b5";
  image->pinned = true;
  station.image = image;
  return station;
}

station::StationSnapshot SnapshotOf(const LoadedStation &loaded, const std::vector<station::SlotState> &states) {
  using station::SlotState;
  station::StationSnapshot snapshot;
  snapshot.stationId = loaded.config.stationId;
  // The shorter list decides: 2 states on a station of 4 slots give 2 slot snapshots.
  for (std::size_t i = 0; i < states.size() && i < loaded.config.slots.size(); ++i) {
    station::SlotSnapshot slot;
    slot.name = loaded.config.slots[i].name;
    slot.interface = loaded.config.slots[i].interface;
    slot.address = loaded.config.slots[i].address;
    slot.view.state = states[i];
    slot.view.instruction = states[i] == SlotState::Halted ? "halted: 3 units failed in a row" : "";
    if (states[i] == SlotState::Halted) slot.halt = {true, "3 units failed in a row"};
    slot.failLatched = states[i] == SlotState::Fail;  // as the engine's core shows a latched fail
    if (states[i] != SlotState::Empty && states[i] != SlotState::Absent) {
      // The decimal index follows a 0, so slot 2 ends in 02; indexes 0 to 9 keep the last octet at
      // two digits.
      slot.view.mac = "02:00:00:00:01:0" + std::to_string(i);
      slot.view.attempt = states[i] == SlotState::Fail ? 2 : 1;
    }
    if (states[i] == SlotState::Working) {
      slot.view.step = "write";
      slot.view.done = 23 * 1024;
      slot.view.total = 56 * 1024;
      slot.remainingMs = 7000;
      slot.retransmissions = 3;
    }
    if (states[i] == SlotState::Fail) {
      slot.lastStep = "verify";
      slot.lastError = "verify: 0x0123 reads 0x10, the image has 0x34";
    }
    snapshot.slots.push_back(slot);
  }
  // These figures are fixed, not counted from states: three failed slots still come with 2 failed.
  snapshot.counts.passed = 41;
  snapshot.counts.failed = 2;
  snapshot.counts.skipped = 3;
  snapshot.counts.firstPass = 40;
  snapshot.counts.expect = 200;
  snapshot.unitsPerHour = 118;
  return snapshot;
}

// A pixel counts when its red, green and blue differences add up to 24 or less: 8 off in each
// channel counts, 9 in each (27) does not. An unreadable or empty capture gives 0, which also
// keeps the division from a zero area.
double ShareOfColour(const wxRect &screenRect, const wxColour &colour) {
  const wxImage picture = CaptureScreenRect(screenRect);
  if (!picture.IsOk() || picture.GetWidth() == 0 || picture.GetHeight() == 0) return 0;
  long near = 0;
  for (int y = 0; y < picture.GetHeight(); ++y) {
    for (int x = 0; x < picture.GetWidth(); ++x) {
      const int distance = std::abs(picture.GetRed(x, y) - colour.Red()) +
                           std::abs(picture.GetGreen(x, y) - colour.Green()) +
                           std::abs(picture.GetBlue(x, y) - colour.Blue());
      if (distance <= 24) ++near;
    }
  }
  return static_cast<double>(near) / (static_cast<double>(picture.GetWidth()) * picture.GetHeight());
}

void WindowTest::SetUp() {
  if (!SkipReason().empty()) GTEST_SKIP() << SkipReason();
  wxConfigBase::Get()->DeleteAll();  // each test starts with the window's defaults
}

void WindowTest::TearDown() {
  // googletest runs TearDown after a skipped SetUp too, when there may be no toolkit to pump.
  if (!SkipReason().empty()) return;
  CloseAll();
}

void WindowTest::CloseAll() {
  for (wxWeakRef<wxFrame> &window : opened) {
    if (window) window->Destroy();
  }
  // Destroy only schedules a frame's deletion, so events must run until the weak references turn
  // null, for at most 5 seconds. Windows a test already closed are null from the start.
  WaitFor(
      [this] {
        for (const wxWeakRef<wxFrame> &window : opened) {
          if (window) return false;
        }
        return true;
      },
      5000);
  opened.clear();
  Pump();
  frame = nullptr;
  fake = nullptr;
}

StationFrame *WindowTest::OperatorWindow(bool russian, const LoadedStation &station, const wxSize &size) {
  StationWindowOptions options;
  options.russian = russian;
  options.configPath = station.configPath;
  options.maximise = false;
  FakeControl *made = nullptr;
  // The factory writes to a local through a reference, so it has to run inside the StationFrame
  // constructor. The frame's side owns the control; fake only points at it.
  frame = new StationFrame(options, [&made](StationFrame &) {
    auto control = std::make_unique<FakeControl>();
    made = control.get();
    return control;
  });
  fake = made;
  opened.emplace_back(frame);
  frame->SetSize(wxRect(wxPoint(0, 0), size));
  frame->Show();
  // FakeControl::Load just records the path, so the loaded station is delivered here by hand.
  frame->OnLoaded(station);
  Pump(100);
  return frame;
}

void WindowTest::Show(const station::StationSnapshot &snapshot) {
  // Only the snapshot is replaced: events a test queued in pending before go out in the same
  // batch.
  fake->pending.snapshot = snapshot;
  frame->OnFeed();
  Pump(100);
}

void WindowTest::Shoot(wxWindow *window, const std::string &name) {
  const char *dir = std::getenv("PELK_STATION_SHOTS_DIR");
  if (dir == nullptr || *dir == '\0') return;
  // wxMkdir makes one level, so the parent folder must exist.
  if (!wxDirExists(wxString::FromUTF8(dir))) wxMkdir(wxString::FromUTF8(dir));
  window->Raise();
  window->Refresh();
  window->Update();
  Pump(300);
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler());
  // What of the window is on the screen.
  const wxRect shown = window->GetScreenRect().Intersect(wxRect(wxPoint(0, 0), wxGetDisplaySize()));
  const wxImage picture = CaptureScreenRect(shown);
  // A failed ASSERT leaves only Shoot; the calling test goes on.
  ASSERT_TRUE(picture.IsOk()) << "cannot read the display";
  const std::string path = std::string(dir) + "/" + name + ".png";
  ASSERT_TRUE(picture.SaveFile(wxString::FromUTF8(path.c_str()), wxBITMAP_TYPE_PNG)) << path;
  std::cout << "wrote " << path << "\n";
}

}  // namespace pelk::stationtest
