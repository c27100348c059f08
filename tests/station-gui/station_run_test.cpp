// The window on the station's engine, against simulated units in a bed of
// fixtures, all at one address: one unit passes, one lies (its writes do
// not stick: it fails and stays latched until acknowledged), one already
// holds the image (skipped), one fixture stays empty. Judged by the tiles'
// pixels and by the production log. Then Stop in the middle of a unit: it
// finishes, and the window stays usable. Needs root and network
// namespaces; skips without them.
#include <filesystem>
#include <map>

#include "hex_fixture.h"
#include "production_log.h"
#include "station_config_writer.h"
#include "station_engine.h"
#include "testbed.h"
#include "window_harness.h"

namespace pelk::stationtest {
namespace {

namespace testbed = pelk::testbed;
using guitest::HexText;
using station::SlotState;

// The unit records of the station's log folder, "slot result/step/attempt".
std::vector<std::string> UnitRecords(const std::string &logFolder) {
  std::vector<std::string> units;
  for (const auto &entry : std::filesystem::directory_iterator(logFolder)) {
    if (entry.path().extension() != ".jsonl") continue;
    station::LogContents contents;
    std::string error;
    EXPECT_TRUE(station::ReadLog(entry.path().string(), &contents, &error)) << error;
    for (const nlohmann::json &record : contents.records) {
      if (record["kind"] != "unit") continue;
      units.push_back(record["slot"].get<std::string>() + " " + record["result"].get<std::string>() + "/" +
                      record["step"].get<std::string>() + "/" + std::to_string(record["attempt"].get<int>()));
    }
  }
  return units;
}

class StationRunTest : public WindowTest {
 protected:
  // The tile shows state, on the screen.
  bool Shows(int slot, SlotState state) {
    TilePanel *tile = frame->Grid()->Tiles().at(static_cast<std::size_t>(slot));
    const TileLook look = LookOf(state);
    const wxColour colour(look.background.red, look.background.green, look.background.blue);
    return tile->Latch().Shown() == state && ShareOfColour(tile->GetScreenRect(), colour) > 0.5;
  }
  std::string Tiles() {
    std::string text;
    for (TilePanel *tile : frame->Grid()->Tiles()) {
      text += tile->Identity().name + ": " + tile->Content().instruction + " (" + tile->Content().progressText + ")\n";
    }
    return text + "log:\n" + Utf8(frame->Log()->GetValue());
  }
};

TEST_F(StationRunTest, FourFixturesJudgedByTheTilesAndTheLogThenStopInTheMiddle) {
  std::string why;
  if (!testbed::NamespacesAvailable(&why)) GTEST_SKIP() << why;
  testbed::UnitBed bed(4);
  ASSERT_TRUE(bed.Ok()) << bed.Error();
  testbed::TempDir dir("pelk-station-window");
  const std::vector<unsigned char> content = guitest::PatternBytes(16 * 1024, 7);
  ASSERT_TRUE(testbed::WriteFile(dir.File("pelk-app-1.4.0.hex"), HexText(content)));

  // The configuration as engineering mode writes it.
  station::StationConfig config;
  config.stationId = "bed";
  config.imagePath = dir.File("pelk-app-1.4.0.hex");
  config.logFolder = dir.File("log");
  config.bootCheck.timeLimitMs = 3000;
  config.presence.leaveSilenceMs = 1500;
  for (int f = 0; f < 4; ++f) {
    station::SlotConfig slot;
    slot.name = std::string(1, static_cast<char>('A' + f));
    slot.interface = bed.Interface(f);
    slot.address = bed.UnitAddr();
    config.slots.push_back(slot);
  }
  std::string error;
  ASSERT_TRUE(station::WriteStationConfig(config, dir.File("station.toml"), &error)) << error;

  testbed::SimOptions liar, holder, slow;
  liar.faults = {"nowrite:B"};
  holder.initialHex = HexText(content);
  slow.replyDelayMs = 15;
  testbed::SimDevice good(bed.UnitNs(0), bed.UnitAddr()), lying(bed.UnitNs(1), bed.UnitAddr(), liar),
      holding(bed.UnitNs(2), bed.UnitAddr(), holder), later(bed.UnitNs(3), bed.UnitAddr(), slow);
  for (testbed::SimDevice *sim : {&good, &lying, &holding, &later}) ASSERT_TRUE(sim->Start()) << sim->Error();
  ASSERT_TRUE(bed.Remove(3));  // the fourth fixture stays empty for now

  StationWindowOptions options;
  options.russian = false;
  options.configPath = dir.File("station.toml");
  options.maximise = false;
  frame = new StationFrame(options);  // the engine itself, on its worker thread
  opened.emplace_back(frame);
  frame->SetSize(wxRect(0, 0, 1024, 720));
  frame->Show();
  ASSERT_TRUE(WaitFor([this] { return frame->State() == StationFrame::RunState::Ready; }, 10000))
      << Utf8(frame->Notice()->Message());
  {
    // The engine's thread is made here: its sockets live in the station's namespace.
    testbed::NetnsScope inStation(bed.StationNs());
    ASSERT_TRUE(inStation.Ok());
    frame->PressStart();
  }
  ASSERT_TRUE(WaitFor([this] { return frame->State() == StationFrame::RunState::Running; }, 10000))
      << Utf8(frame->Notice()->Message());

  EXPECT_TRUE(WaitFor([this] { return Shows(0, SlotState::Pass); }, 60000)) << Tiles();
  EXPECT_TRUE(WaitFor([this] { return Shows(2, SlotState::Skipped); }, 60000)) << Tiles();
  EXPECT_TRUE(WaitFor([this] { return Shows(1, SlotState::Fail); }, 90000)) << Tiles();
  EXPECT_TRUE(WaitFor([this] { return Shows(3, SlotState::Empty); }, 3000)) << Tiles();
  EXPECT_EQ(frame->Grid()->Tiles()[3]->Content().instruction, "Insert unit");
  EXPECT_EQ(Utf8(frame->Header()->PassedText()), "1");
  EXPECT_EQ(Utf8(frame->Header()->FailedText()), "1");
  EXPECT_EQ(Utf8(frame->Header()->SkippedText()), "1");
  Shoot(frame, "station-run-english");

  // The liar stays latched, its unit still in place, until acknowledged.
  Pump(2500);
  EXPECT_TRUE(Shows(1, SlotState::Fail)) << Tiles();
  TilePanel *liarTile = frame->Grid()->Tiles()[1];
  ASSERT_TRUE(liarTile->AcknowledgeButton()->IsShown());
  wxCommandEvent click(wxEVT_BUTTON, liarTile->AcknowledgeButton()->GetId());
  liarTile->AcknowledgeButton()->GetEventHandler()->ProcessEvent(click);
  EXPECT_TRUE(WaitFor([this] { return Shows(1, SlotState::Empty); }, 5000)) << Tiles();

  std::map<std::string, std::vector<std::string>> bySlot;
  for (const std::string &unit : UnitRecords(config.logFolder)) bySlot[unit.substr(0, 1)].push_back(unit.substr(2));
  EXPECT_EQ(bySlot["A"], (std::vector<std::string>{"pass/boot/1"}));
  EXPECT_EQ(bySlot["C"], (std::vector<std::string>{"skipped/check/1"}));
  ASSERT_EQ(bySlot["B"].size(), 2u);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    EXPECT_EQ(bySlot["B"][attempt - 1].substr(0, 5), "fail/");
    EXPECT_EQ(bySlot["B"][attempt - 1].back(), static_cast<char>('0' + attempt));
  }
  EXPECT_TRUE(bySlot["D"].empty());

  // A unit arrives in D and is being written when Stop is pressed: it
  // finishes and passes; nothing new starts; the window stays usable.
  ASSERT_TRUE(bed.Insert(3));
  EXPECT_TRUE(WaitFor(
      [this] {
        const TileContent &d = frame->Grid()->Tiles()[3]->Content();
        return d.progress > 0.1 && d.progressText.rfind("write", 0) == 0;
      },
      60000))
      << Tiles();
  frame->PressStop();
  EXPECT_EQ(frame->State(), StationFrame::RunState::Draining);
  EXPECT_TRUE(WaitFor([this] { return frame->State() == StationFrame::RunState::Finished; }, 90000)) << Tiles();
  EXPECT_TRUE(WaitFor([this] { return Shows(3, SlotState::Pass); }, 3000)) << Tiles();
  bySlot.clear();
  for (const std::string &unit : UnitRecords(config.logFolder)) bySlot[unit.substr(0, 1)].push_back(unit.substr(2));
  EXPECT_EQ(bySlot["D"], (std::vector<std::string>{"pass/boot/1"}));
  EXPECT_EQ(frame->ExitStatus(), station::kStationSomeFailed);
  later.Stop();
  const std::vector<unsigned char> flash = later.Flash();
  ASSERT_GE(flash.size(), content.size());
  EXPECT_TRUE(std::equal(content.begin(), content.end(), flash.begin()));

  // Usable: it starts again (the counters come back from the log) and stops.
  EXPECT_TRUE(frame->StartButton()->IsEnabled());
  {
    testbed::NetnsScope inStation(bed.StationNs());
    frame->PressStart();
  }
  EXPECT_TRUE(WaitFor([this] { return frame->State() == StationFrame::RunState::Running; }, 10000));
  EXPECT_TRUE(WaitFor([this] { return Utf8(frame->Header()->PassedText()) == "2"; }, 5000));
  frame->PressStop();
  EXPECT_TRUE(WaitFor([this] { return frame->State() == StationFrame::RunState::Finished; }, 30000)) << Tiles();
}

}  // namespace
}  // namespace pelk::stationtest
