// The operator's window on a fake station: what each tile shows on the
// screen, the grid as the window changes size, what the operator's button,
// keys and scanner send, and closing while units run. Pictures of the
// window in both languages go to the build folder.
#include <algorithm>
#include <filesystem>

#include "temp_dir.h"
#include "window_harness.h"

namespace pelk::stationtest {
namespace {

using station::SlotState;

wxColour Colour(const Rgb &rgb) { return wxColour(rgb.red, rgb.green, rgb.blue); }

class OperatorWindowTest : public WindowTest {};

// Gives each of six slots a different state and compares the tiles on the real screen with what
// LookOf says for that state. Each language gets a fresh window, pictured once before any snapshot
// arrives and once with all the states.
TEST_F(OperatorWindowTest, EachTileShowsItsStateOnTheScreenInBothLanguages) {
  const std::vector<SlotState> states = {SlotState::Pass,    SlotState::Fail,    SlotState::Skipped,
                                         SlotState::Empty,   SlotState::Working, SlotState::Halted};
  for (bool russian : {true, false}) {
    SCOPED_TRACE(russian ? "Russian" : "English");
    const LoadedStation station = StationOf(6);
    OperatorWindow(russian, station);
    Shoot(frame, russian ? "station-idle-russian" : "station-idle-english");
    Show(SnapshotOf(station, states));
    const std::vector<TilePanel *> &tiles = frame->Grid()->Tiles();
    // Fatal on a mismatch, because the loop below indexes the tiles by state.
    ASSERT_EQ(tiles.size(), states.size());
    for (std::size_t i = 0; i < states.size(); ++i) {
      const TileLook look = LookOf(states[i]);
      // Most of the tile is its state's colour, as the screen shows it.
      EXPECT_GT(ShareOfColour(tiles[i]->GetScreenRect(), Colour(look.background)), 0.5) << i;
      // For Halted, SnapshotOf puts an English reason into view.instruction; the tile is still
      // expected to show the state's own word in the window's language.
      EXPECT_EQ(tiles[i]->Content().instruction, Text(look.word, russian));
      EXPECT_EQ(tiles[i]->AcknowledgeButton()->IsShown(), states[i] == SlotState::Fail || states[i] == SlotState::Halted);
    }
    Shoot(frame, russian ? "station-russian" : "station-english");
    // Both windows open at the screen's corner and OperatorWindow overwrites frame and fake, so
    // the first has to be gone before the second pass. The tiles reference ends with it.
    CloseAll();
  }
}

// Four tiles go from four columns to two to one as the window narrows. Each resize needs a pump,
// so that the size events and the new layout are through before the shape is read.
TEST_F(OperatorWindowTest, TheGridReflowsWithTheWindow) {
  const LoadedStation station = StationOf(4);
  OperatorWindow(true, station, wxSize(1600, 600));
  EXPECT_EQ(frame->Grid()->Shape().columns, 4);
  frame->SetSize(900, 900);
  Pump(200);
  EXPECT_EQ(frame->Grid()->Shape().columns, 2);
  frame->SetSize(420, 900);
  Pump(200);
  EXPECT_EQ(frame->Grid()->Shape().columns, 1);
  // No two tiles overlap, whatever the shape.
  const std::vector<TilePanel *> &tiles = frame->Grid()->Tiles();
  // Compares each pair once, 6 pairs for 4 tiles, in the one-column shape set last.
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    for (std::size_t j = i + 1; j < tiles.size(); ++j) {
      EXPECT_FALSE(tiles[i]->GetRect().Intersects(tiles[j]->GetRect())) << i << " " << j;
    }
  }
}

// Fails three slots at once and acknowledges each by a different way in, then checks that sending
// the command alone changes nothing on the tiles. Only a new snapshot from the engine, played here
// by the test, clears a tile.
TEST_F(OperatorWindowTest, AFailIsAcknowledgedByItsButtonItsKeyOrAScanAndStaysRedUntilTheEngineSaysSo) {
  const LoadedStation station = StationOf(3);
  OperatorWindow(false, station);
  frame->SetFailureSound(true);
  frame->PressStart();
  // The fake's Start only records the command, so the test itself reports that the station runs.
  frame->OnStarted();
  station::StationSnapshot snapshot = SnapshotOf(station, {SlotState::Fail, SlotState::Fail, SlotState::Fail});
  Show(snapshot);
  EXPECT_EQ(frame->FailureSounds(), 1) << "one sound for the fails that came together";
  const std::vector<TilePanel *> &tiles = frame->Grid()->Tiles();

  // A's button.
  wxCommandEvent click(wxEVT_BUTTON, tiles[0]->AcknowledgeButton()->GetId());
  // ProcessEvent calls the handler directly, so "ack A" is recorded by the time it returns.
  tiles[0]->AcknowledgeButton()->GetEventHandler()->ProcessEvent(click);
  // B's number key, pressed on its own.
  frame->OperatorCharacter("2");
  // A digit may also open a scan, as "31" does in the next test, so a lone one is acted on only
  // after a pause. The three commands are start, ack A and ack B; waiting for them also keeps the
  // "C" below from joining the "2".
  ASSERT_TRUE(WaitFor([this] { return fake->commands.size() >= 3; }, 2000)) << testing::PrintToString(fake->commands);
  // C's name, scanned: a burst ended by Enter.
  frame->OperatorCharacter("C");
  frame->OperatorEnter();
  // Comparing the whole list checks the order and that no command was sent twice.
  EXPECT_EQ(fake->commands, (std::vector<std::string>{"start", "ack A", "ack B", "ack C"}));

  // Pending until the engine confirms: still red, the button waits.
  Show(snapshot);
  for (TilePanel *tile : tiles) {
    EXPECT_EQ(tile->Latch().Shown(), SlotState::Fail);
    EXPECT_FALSE(tile->AcknowledgeButton()->IsEnabled());
    EXPECT_GT(ShareOfColour(tile->GetScreenRect(), Colour(LookOf(SlotState::Fail).background)), 0.5);
  }
  // The engine's confirmation for A is both a new state and a cleared latch. B and C stay failed
  // in the same snapshot.
  snapshot.slots[0].view.state = SlotState::Empty;
  snapshot.slots[0].failLatched = false;
  Show(snapshot);
  EXPECT_GT(ShareOfColour(tiles[0]->GetScreenRect(), Colour(LookOf(SlotState::Empty).background)), 0.5);
  EXPECT_FALSE(tiles[0]->AcknowledgeButton()->IsShown());
  // B and C were still failed in both later snapshots, yet a fail already announced makes no
  // second sound.
  EXPECT_EQ(frame->FailureSounds(), 1);
}

// Puts an empty slot B between two failed ones and selects it, so that a scan mistaken for an
// acknowledgement would show up in the commands.
TEST_F(OperatorWindowTest, AScannedSerialGoesToTheSelectedSlotAndNeverAcknowledges) {
  const LoadedStation station = StationOf(3);
  OperatorWindow(false, station);
  frame->PressStart();
  frame->OnStarted();
  Show(SnapshotOf(station, {SlotState::Fail, SlotState::Empty, SlotState::Fail}));
  frame->Grid()->Select(1);
  // "31": a burst of keys from a scanner, which names no slot.
  frame->OperatorCharacter("3");
  // On their own, 3 and 1 would be the keys of C and A, both failed. With no pump between them and
  // Enter they stay one burst and become the serial "31".
  frame->OperatorCharacter("1");
  frame->OperatorEnter();
  frame->EnterSerial("SN-0042");
  // Both serials go to B, so the selection outlasts the first one, and the exact list leaves no
  // room for an "ack".
  EXPECT_EQ(fake->commands, (std::vector<std::string>{"start", "serial B 31", "serial B SN-0042"}));
}

// Follows a close request through both answers while the station runs. In the notice, Second keeps
// working and First finishes the run; the frame refuses to close until the test reports the end
// with OnFinished.
TEST_F(OperatorWindowTest, StopDrainsAndClosingWhileUnitsRunAsksFirst) {
  const LoadedStation station = StationOf(2);
  OperatorWindow(true, station);
  frame->PressStart();
  frame->OnStarted();
  EXPECT_EQ(frame->State(), StationFrame::RunState::Running);
  EXPECT_FALSE(frame->StartButton()->IsEnabled());

  // Closing asks; keeping on working changes nothing.
  EXPECT_FALSE(frame->Close());
  ASSERT_TRUE(frame->Notice()->IsShown());
  wxCommandEvent keep(wxEVT_BUTTON, frame->Notice()->Second()->GetId());
  frame->Notice()->Second()->GetEventHandler()->ProcessEvent(keep);
  EXPECT_FALSE(frame->Notice()->IsShown());
  // The refused close has sent nothing: start is still the only command.
  EXPECT_EQ(fake->commands, (std::vector<std::string>{"start"}));

  // Asked again and confirmed: the station drains, and the window closes
  // once the run has ended.
  EXPECT_FALSE(frame->Close());
  wxCommandEvent finish(wxEVT_BUTTON, frame->Notice()->First()->GetId());
  frame->Notice()->First()->GetEventHandler()->ProcessEvent(finish);
  EXPECT_EQ(fake->commands, (std::vector<std::string>{"start", "drain"}));
  EXPECT_EQ(frame->State(), StationFrame::RunState::Draining);
  // The frame is deleted during this test, so its life is watched through a weak reference; the
  // plain frame pointer must not be used after that. TearDown copes, since opened holds weak
  // references too.
  wxWeakRef<wxFrame> closing(frame);
  // Deletion happens in the event loop, so a window closing too early would only show after a
  // pump.
  Pump(100);
  EXPECT_TRUE(closing) << "closed before the units finished";
  frame->OnFinished(0);
  EXPECT_TRUE(WaitFor([&] { return !closing; }, 2000));
}

// Covers the gap between PressStart and OnStarted, when the station is still opening. The
// confirmed close has to be remembered and turned into a drain once the station runs.
TEST_F(OperatorWindowTest, ClosingWhileTheStationOpensDrainsItOnceItRuns) {
  OperatorWindow(false, StationOf(1));
  frame->PressStart();
  EXPECT_FALSE(frame->Close());
  wxCommandEvent finish(wxEVT_BUTTON, frame->Notice()->First()->GetId());
  frame->Notice()->First()->GetEventHandler()->ProcessEvent(finish);
  // No drain yet, although the close is confirmed: the station has not reported that it started.
  EXPECT_EQ(fake->commands, (std::vector<std::string>{"start"}));
  frame->OnStarted();
  // OnStarted sends the remembered drain itself, before any event is pumped.
  EXPECT_EQ(fake->commands, (std::vector<std::string>{"start", "drain"}));
  wxWeakRef<wxFrame> closing(frame);
  frame->OnFinished(0);
  EXPECT_TRUE(WaitFor([&] { return !closing; }, 2000));
}

// Halts the whole station and checks the log line, the banner and the way back. The banner's
// button sends a station acknowledgement, and the banner goes only when a snapshot without the
// halt arrives.
TEST_F(OperatorWindowTest, AStationHaltShowsItsReasonAndResumesOnlyWhenAcknowledged) {
  const LoadedStation station = StationOf(2);
  OperatorWindow(false, station);
  frame->PressStart();
  frame->OnStarted();
  station::StationSnapshot snapshot = SnapshotOf(station, {SlotState::Halted, SlotState::Halted});
  // The text carries a raw escape byte, as a message from outside might. The window must show it
  // as the four characters \x1B instead of passing it on.
  snapshot.halt = {true, "the log cannot be written: No space left on device\x1b[2J"};
  station::StationEvent event;
  event.kind = station::StationEvent::Kind::Halt;
  event.text = "station halted: the log cannot be written\x07";
  // Queued before Show, which replaces only the snapshot, so the event and the halt reach the
  // window in one batch.
  fake->pending.events.push_back(event);
  Show(snapshot);
  EXPECT_NE(Utf8(frame->Log()->GetValue()).find("halt station halted: the log cannot be written\\x07\n"),
            std::string::npos)
      << Utf8(frame->Log()->GetValue());
  ASSERT_TRUE(frame->Notice()->IsShown());
  // As shown, wrapped where the window is narrow.
  std::string message = Utf8(frame->Notice()->Message());
  // Wrapping puts line breaks where spaces were; turning them back makes the comparison
  // independent of the window's width.
  std::replace(message.begin(), message.end(), '\n', ' ');
  EXPECT_EQ(message, "STATION HALTED: the log cannot be written: No space left on device\\x1B[2J");
  // The slots wait for the station's resume; their keys do nothing.
  frame->OperatorCharacter("1");
  // Nothing should happen here, so there is no condition to wait for and the pump runs for a fixed
  // time.
  Pump(200);
  EXPECT_EQ(fake->commands, (std::vector<std::string>{"start"}));
  wxCommandEvent resume(wxEVT_BUTTON, frame->Notice()->First()->GetId());
  frame->Notice()->First()->GetEventHandler()->ProcessEvent(resume);
  EXPECT_EQ(fake->commands, (std::vector<std::string>{"start", "ack station"}));
  EXPECT_TRUE(frame->Notice()->IsShown()) << "the banner stays until the station resumed";
  // What ends the banner is the station's halt going away; the slots' own halt entries from
  // SnapshotOf stay set in this snapshot.
  snapshot.halt = {};
  snapshot.slots[0].view.state = snapshot.slots[1].view.state = SlotState::Empty;
  Show(snapshot);
  EXPECT_FALSE(frame->Notice()->IsShown());
}

// Opens a file, edits the form, saves it into another folder and reads it back with the station's
// own reader. Then it tries to save a bad address and checks that the earlier file is still whole.
TEST_F(OperatorWindowTest, EngineeringModeOpensEditsAndSavesWhatTheStationReadsBack) {
  testbed::TempDir dir("pelk-engineering");
  ASSERT_TRUE(testbed::WriteFile(dir.File("line1.toml"),
                                 "station = \"line1\"\n[image]\npath = \"fw/app.hex\"\n"
                                 "[[slot]]\nname = \"A\"\ninterface = \"eth1\"\naddress = \"192.168.15.20\"\n"));
  auto *editor = new EngineeringFrame(false, dir.File("line1.toml"));
  // Registers the window for CloseAll. frame and fake stay null here, so Show(snapshot) cannot be
  // used in this test.
  opened.emplace_back(editor);
  editor->Show();
  Pump(100);
  EXPECT_EQ(Utf8(editor->ImageField()->GetValue()), "fw/app.hex") << "paths show as the file holds them";
  EXPECT_FALSE(editor->Dirty());
  // The operator's edits: a new station id, a second fixture.
  editor->StationField()->SetValue(wxString::FromUTF8(u8"линия 1"));
  station::SlotConfig b;
  b.name = "B";
  b.interface = "eth2";
  b.address = "192.168.15.20";
  editor->Slots()->AddRow(b);
  EXPECT_TRUE(editor->Dirty());
  ASSERT_TRUE(wxDirExists(wxString::FromUTF8(dir.Path().c_str())));
  // Saving one folder deeper means the relative "fw/app.hex" would point to the wrong place if it
  // were written unchanged.
  wxMkdir(wxString::FromUTF8(dir.File("released").c_str()));
  std::string error;
  ASSERT_TRUE(editor->SaveTo(dir.File("released/line1.toml"), &error)) << error;
  EXPECT_FALSE(editor->Dirty());
  station::StationConfig read;
  ASSERT_TRUE(station::ReadStationConfig(dir.File("released/line1.toml"), &read, &error)) << error;
  EXPECT_EQ(read.stationId, u8"линия 1");
  // Normalising both sides makes released/../fw/app.hex equal to fw/app.hex, so the path may be
  // stored either way as long as it names the same file.
  EXPECT_EQ(std::filesystem::u8path(read.imagePath).lexically_normal(),
            std::filesystem::u8path(dir.File("fw/app.hex")).lexically_normal());
  ASSERT_EQ(read.slots.size(), 2u);
  EXPECT_EQ(read.slots[1].interface, "eth2");
  EXPECT_EQ(Utf8(editor->History().GetHistoryFile(0)), dir.File("released/line1.toml"));

  // A form the station would refuse is not written.
  editor->Slots()->Field(1, 2)->SetValue("192.168.15");
  EXPECT_FALSE(editor->SaveTo(dir.File("released/line1.toml"), &error));
  // The message counts slots from zero: slot[1] is B, the row added above.
  EXPECT_NE(error.find("slot[1].address"), std::string::npos) << error;
  ASSERT_TRUE(station::ReadStationConfig(dir.File("released/line1.toml"), &read, &error)) << error;
  // The old address is still there, so the refused save did not touch the file.
  EXPECT_EQ(read.slots[1].address, "192.168.15.20");
}

// The pictures of the engineering window (with PELK_STATION_SHOTS_DIR) show
// a form filled from a configuration, in either language: what the form
// holds is that configuration, saved and read back unchanged.
TEST_F(OperatorWindowTest, EngineeringWindowPicturesShowTheConfigurationGiven) {
  testbed::TempDir dir("pelk-engineering-pictures");
  for (bool russian : {true, false}) {
    // The form starts without a file; its content comes from FillForm alone.
    auto *editor = new EngineeringFrame(russian, "");
    opened.emplace_back(editor);
    station::StationConfig config = StationOf(4).config;
    config.imagePath = "/srv/line1/pelk-app-2.3.1.hex";
    // StationOf gives the same image for any number of slots, so one slot is enough to get its
    // checksum.
    config.pinnedSha256 = std::string(StationOf(1).image->fileSha256);
    config.logFolder = "/var/log/pelk";
    config.expect = 200;
    editor->FillForm(config);
    editor->SetSize(960, 760);
    editor->Show();
    Pump(200);
    Shoot(editor, russian ? "station-engineering-russian" : "station-engineering-english");
    // One file for each language, so a pass cannot read back what the other one saved.
    const std::string path = dir.File(russian ? "russian.toml" : "english.toml");
    std::string error;
    ASSERT_TRUE(editor->SaveTo(path, &error)) << error;
    station::StationConfig read;
    ASSERT_TRUE(station::ReadStationConfig(path, &read, &error)) << error;
    // The path is absolute, so it must come back letter for letter, with no normalising.
    EXPECT_EQ(read.imagePath, config.imagePath) << russian;
    EXPECT_EQ(read.pinnedSha256, config.pinnedSha256) << russian;
    EXPECT_EQ(read.logFolder, config.logFolder) << russian;
    EXPECT_EQ(read.expect, 200) << russian;
    ASSERT_EQ(read.slots.size(), 4u) << russian;
    for (std::size_t i = 0; i < read.slots.size(); ++i) {
      EXPECT_EQ(read.slots[i].name, config.slots[i].name) << russian;
      EXPECT_EQ(read.slots[i].interface, config.slots[i].interface) << russian;
    }
    CloseAll();
  }
}

}  // namespace
}  // namespace pelk::stationtest
