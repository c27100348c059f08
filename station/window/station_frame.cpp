#include "station_frame.h"

#include <wx/config.h>
#include <wx/icon.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/utils.h>
#include <wx/wrapsizer.h>

#include <chrono>

#include "engine_runner.h"
#include "log_storage.h"
#include "pelk/printable_text.h"
#include "wx_text.h"

#include "station_icon.xpm"

namespace pelk::stationgui {
namespace {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const wxColour kHaltColour(0x8E, 0x00, 0x00);
const wxColour kProblemColour(0x6D, 0x1B, 0x1B);
const wxColour kQuestionColour(0x0D, 0x47, 0xA1);

const char kSoundKey[] = "/operator/failure_sound";
const char kLogKey[] = "/operator/log_shown";

// The engine as the window runs it: reports every 100 ms at most.
std::unique_ptr<StationControl> MakeEngineRunner(StationFrame &frame) {
  station::EngineSettings settings;
  settings.identity.host = station::HostName();
  settings.identity.toolVersion = PELK_VERSION;
  settings.snapshotIntervalMs = 100;
  wxEvtHandler *handler = &frame;
  return std::make_unique<EngineRunner>(
      frame, [handler](std::function<void()> call) { handler->CallAfter(std::move(call)); }, settings);
}

}  // namespace

StationFrame::StationFrame(const StationWindowOptions &options, const ControlMaker &makeControl)
    : wxFrame(nullptr, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(1024, 720)),
      options_(options),
      russian_(options.russian),
      keyTimer_(this) {
  SetTitle(Wx(T(StationText::WindowTitle)));
  SetIcon(wxIcon(kStationIconXpm));
  BuildControls();
  wxConfigBase *config = wxConfigBase::Get();
  SetFailureSound(config->ReadBool(kSoundKey, false));
  ShowLogPane(config->ReadBool(kLogKey, true));
  Bind(wxEVT_CHAR_HOOK, &StationFrame::OnCharHook, this);
  Bind(wxEVT_CLOSE_WINDOW, &StationFrame::OnClose, this);
  // The timer tells its owner, this frame.
  Bind(
      wxEVT_TIMER,
      [this](wxTimerEvent &) {
        Act(keys_.OnTime(NowMs(), Targets()));
        ArmKeyTimer();
      },
      keyTimer_.GetId());
  if (options_.maximise) Maximize(true);

  control_ = makeControl ? makeControl(*this) : MakeEngineRunner(*this);
  SetState(RunState::Loading);
  if (options_.configPath.empty()) {
    OnLoadFailed("");
  } else {
    control_->Load(options_.configPath);
  }
}

StationFrame::~StationFrame() {
  keyTimer_.Stop();
  // First of all: a run still going is stopped and its thread joined while
  // this frame is whole, and nothing it posted is taken any more.
  control_.reset();
}

std::string StationFrame::T(StationText text) const { return Text(text, russian_); }

void StationFrame::BuildControls() {
  // Everything on one panel: a frame's own client area is the workspace's
  // dark grey on Windows.
  page_ = new wxPanel(this, wxID_ANY);
  auto *column = new wxBoxSizer(wxVERTICAL);
  header_ = new HeaderPanel(page_, russian_);
  notice_ = new NoticeBar(page_);
  grid_ = new TileGrid(page_, russian_);
  grid_->onAcknowledge = [this](int index) { AcknowledgeSlot(index); };

  wxFont large = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  large.SetFractionalPointSize(large.GetFractionalPointSize() * 1.3);
  // On a narrow screen the controls flow onto a second line.
  auto *controls = new wxWrapSizer(wxHORIZONTAL);
  start_ = new wxButton(page_, wxID_ANY, Wx(T(StationText::Start)));
  stop_ = new wxButton(page_, wxID_ANY, Wx(T(StationText::Stop)));
  stopNow_ = new wxButton(page_, wxID_ANY, Wx(T(StationText::StopNow)));
  for (wxButton *button : {start_, stop_, stopNow_}) {
    button->SetFont(large);
    button->SetMinSize(wxSize(120, 48));  // a finger's width
    controls->Add(button, 0, wxALL | wxALIGN_CENTER_VERTICAL, 4);
  }
  serialLabel_ = new wxStaticText(page_, wxID_ANY, Wx(T(StationText::SerialField)));
  serial_ = new wxTextCtrl(page_, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(200, -1), wxTE_PROCESS_ENTER);
  sound_ = new wxCheckBox(page_, wxID_ANY, Wx(T(StationText::FailureSound)));
  logToggle_ = new wxToggleButton(page_, wxID_ANY, Wx(T(StationText::ShowLog)));
  logToggle_->SetMinSize(wxSize(-1, 48));
  stateText_ = new wxStaticText(page_, wxID_ANY, wxEmptyString);
  stateText_->SetFont(large.Bold());
  controls->AddSpacer(12);
  controls->Add(serialLabel_, 0, wxALL | wxALIGN_CENTER_VERTICAL, 4);
  controls->Add(serial_, 0, wxALL | wxALIGN_CENTER_VERTICAL, 4);
  controls->Add(sound_, 0, wxALL | wxALIGN_CENTER_VERTICAL, 8);
  controls->Add(logToggle_, 0, wxALL | wxALIGN_CENTER_VERTICAL, 4);

  log_ = new LogPane(page_);
  column->Add(header_, 0, wxEXPAND);
  column->Add(notice_, 0, wxEXPAND);
  column->Add(grid_, 1, wxEXPAND);
  column->Add(stateText_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);
  column->Add(controls, 0, wxEXPAND | wxLEFT | wxRIGHT, 4);
  column->Add(log_, 0, wxEXPAND | wxALL, 4);
  page_->SetSizer(column);
  auto *whole = new wxBoxSizer(wxVERTICAL);
  whole->Add(page_, 1, wxEXPAND);
  SetSizer(whole);

  start_->Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { PressStart(); });
  stop_->Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { PressStop(); });
  stopNow_->Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { PressStopNow(); });
  serial_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent &) {
    EnterSerial(Utf8(serial_->GetValue()));
  });
  sound_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent &event) { SetFailureSound(event.IsChecked()); });
  logToggle_->Bind(wxEVT_TOGGLEBUTTON, [this](wxCommandEvent &event) { ShowLogPane(event.IsChecked()); });
}

std::vector<wxWindow *> StationFrame::LabelledControls() const {
  std::vector<wxWindow *> controls = {start_, stop_, stopNow_, serialLabel_, sound_, logToggle_};
  for (wxWindow *label : header_->Labels()) controls.push_back(label);
  for (TilePanel *tile : grid_->Tiles()) {
    controls.push_back(tile->DetailsButton());
    if (tile->AcknowledgeButton()->IsShown()) controls.push_back(tile->AcknowledgeButton());
  }
  if (notice_->IsShown()) {
    for (wxButton *button : {notice_->First(), notice_->Second()}) {
      if (button != nullptr) controls.push_back(button);
    }
  }
  std::vector<wxWindow *> shown;
  for (wxWindow *control : controls) {
    if (control->IsShown()) shown.push_back(control);
  }
  return shown;
}

void StationFrame::SetState(RunState state) {
  state_ = state;
  const bool running = state == RunState::Starting || state == RunState::Running || state == RunState::Draining ||
                       state == RunState::Aborting;
  start_->Enable((state == RunState::Ready || state == RunState::Finished) && loaded_.has_value());
  stop_->Enable(state == RunState::Running);
  stopNow_->Show(state == RunState::Draining);
  serial_->Enable(running);
  std::string text;
  switch (state) {
    case RunState::Loading: text = T(StationText::StateLoading); break;
    case RunState::LoadFailed: text.clear(); break;
    case RunState::Ready: text = T(StationText::StateReady); break;
    case RunState::Starting: text = T(StationText::StateStarting); break;
    case RunState::Running: text = T(StationText::StateRunning); break;
    case RunState::Draining: text = T(StationText::StateDraining); break;
    case RunState::Aborting: text = T(StationText::StateAborting); break;
    case RunState::Finished: text = Fill(StationText::StateFinished, russian_, {std::to_string(exitStatus_)}); break;
  }
  stateText_->SetLabel(Wx(text));
  page_->Layout();
}

// ---- Answers from the station ----------------------------------------------

void StationFrame::OnLoaded(const LoadedStation &station) {
  loaded_ = station;
  SetTitle(Wx(T(StationText::WindowTitle) + u8" — " + PrintableText(station.config.stationId)));
  header_->ShowStation(station);
  std::vector<TileIdentity> tiles;
  int number = 1;
  for (const station::SlotConfig &slot : station.config.slots) {
    tiles.push_back({number++, slot.name, slot.interface, slot.address});
  }
  grid_->SetSlots(tiles);
  if (!station.lockHolder.empty()) {
    notice_->Tell(Fill(StationText::AnotherStation, russian_, {PrintableText(station.lockHolder)}), kProblemColour);
  }
  SetState(RunState::Ready);
  page_->Layout();
  if (options_.startWhenLoaded && station.lockHolder.empty()) PressStart();
}

void StationFrame::OnLoadFailed(const std::string &error) {
  const std::string text = error.empty() ? T(StationText::NoConfig)
                                         : Fill(StationText::CannotOpenConfig, russian_, {PrintableText(error)});
  notice_->Tell(text, kProblemColour);
  log_->AddLine(text);
  SetState(RunState::LoadFailed);
}

void StationFrame::OnStarted() {
  if (state_ == RunState::Starting) SetState(RunState::Running);
  if (closeRequested_) PressStop();  // asked to close while it opened
}

void StationFrame::OnStartFailed(const std::string &error) {
  startProblem_ = Fill(StationText::CannotStart, russian_, {PrintableText(error)});
  notice_->Tell(startProblem_, kProblemColour);
  log_->AddLine(startProblem_);
  SetState(RunState::Ready);
  if (closeRequested_) Destroy();
}

void StationFrame::OnFeed() { ShowBatch(control_->TakeFeed()); }

void StationFrame::OnFinished(int status) {
  exitStatus_ = status;
  // The last reports, posted before the run ended.
  ShowBatch(control_->TakeFeed());
  SetState(RunState::Finished);
  if (closeRequested_) Destroy();
}

void StationFrame::ShowBatch(const StationFeed::Batch &batch) {
  if (batch.droppedEvents > 0) {
    log_->AddLine(Fill(StationText::EventsDropped, russian_, {std::to_string(batch.droppedEvents)}));
  }
  log_->AddEvents(batch.events);
  if (batch.snapshot) ShowSnapshot(*batch.snapshot);
}

void StationFrame::ShowSnapshot(const station::StationSnapshot &snapshot) {
  ++snapshotsShown_;
  const std::vector<TilePanel *> &tiles = grid_->Tiles();
  bool newlyFailed = false;
  for (std::size_t i = 0; i < snapshot.slots.size() && i < tiles.size(); ++i) {
    tiles[i]->AllowAcknowledge(!snapshot.halt.halted);
    newlyFailed = tiles[i]->ShowSlot(snapshot.slots[i]) || newlyFailed;
  }
  if (newlyFailed && failureSound_) {
    wxBell();
    ++failureSounds_;
  }
  header_->ShowCounts(snapshot.counts, snapshot.unitsPerHour);
  ShowStationHalt(snapshot.halt);
  if (snapshot.aborting && state_ != RunState::Finished) {
    if (state_ != RunState::Aborting) SetState(RunState::Aborting);
  } else if (snapshot.draining && (state_ == RunState::Running || state_ == RunState::Starting)) {
    SetState(RunState::Draining);
  }
}

void StationFrame::ShowStationHalt(const station::StationHalt &halt) {
  if (closeAsked_) return;  // the question stays until answered
  if (halt.halted) {
    if (!stationHalted_ || notice_->Message().empty()) {
      notice_->Tell(Fill(StationText::StationHalted, russian_, {PrintableText(halt.reason)}), kHaltColour,
                    T(StationText::ResumeStation), [this] { ResumeStation(); });
    }
    if (notice_->First() != nullptr) notice_->First()->Enable(!resumeSent_);
  } else if (stationHalted_) {
    notice_->Clear();
  }
  if (!halt.halted) resumeSent_ = false;
  stationHalted_ = halt.halted;
}

// ---- The operator ----------------------------------------------------------

void StationFrame::PressStart() {
  if (!loaded_ || (state_ != RunState::Ready && state_ != RunState::Finished)) return;
  startProblem_.clear();
  notice_->Clear();
  SetState(RunState::Starting);
  control_->Start();
}

void StationFrame::PressStop() {
  if (state_ != RunState::Running) return;
  control_->Drain();
  SetState(RunState::Draining);
}

void StationFrame::PressStopNow() {
  if (state_ != RunState::Draining) return;
  control_->Abort();
  SetState(RunState::Aborting);
}

void StationFrame::AcknowledgeSlot(int index) {
  const std::vector<TilePanel *> &tiles = grid_->Tiles();
  if (index < 0 || index >= static_cast<int>(tiles.size())) return;
  TilePanel *tile = tiles[static_cast<std::size_t>(index)];
  if (stationHalted_ || !tile->Latch().MayAcknowledge() || tile->Latch().Acknowledging()) return;
  control_->Acknowledge(tile->Identity().name);
  // The tile shows the acknowledgement pending until the engine confirms it.
  tile->MarkAcknowledged();
}

void StationFrame::ResumeStation() {
  if (!stationHalted_ || resumeSent_) return;
  control_->AcknowledgeStation();
  resumeSent_ = true;
  if (notice_->First() != nullptr) notice_->First()->Enable(false);
}

KeyTargets StationFrame::Targets() const {
  KeyTargets targets;
  for (TilePanel *tile : grid_->Tiles()) {
    targets.slots.push_back(tile->Identity().name);
    targets.acknowledgeable.push_back(!stationHalted_ && tile->Latch().MayAcknowledge() &&
                                      !tile->Latch().Acknowledging());
  }
  targets.selected = grid_->Selected();
  targets.stationHalted = stationHalted_;
  return targets;
}

void StationFrame::Act(const KeyAction &action) {
  switch (action.kind) {
    case KeyAction::Kind::None:
      break;
    case KeyAction::Kind::Acknowledge:
      AcknowledgeSlot(action.slot);
      break;
    case KeyAction::Kind::StationHalted:
      log_->AddLine(Text(StationText::StationHaltTakesItsOwnAck, russian_));
      break;
    case KeyAction::Kind::Serial: {
      const std::vector<TilePanel *> &tiles = grid_->Tiles();
      if (action.slot < 0 || action.slot >= static_cast<int>(tiles.size())) break;
      control_->SetSerial(tiles[static_cast<std::size_t>(action.slot)]->Identity().name, action.serial);
      break;
    }
  }
}

void StationFrame::ArmKeyTimer() {
  const std::int64_t wake = keys_.NextWakeMs();
  if (wake < 0) return;
  keyTimer_.StartOnce(static_cast<int>(std::max<std::int64_t>(1, wake - NowMs())));
}

void StationFrame::OperatorCharacter(const std::string &character) {
  Act(keys_.OnCharacter(character, NowMs(), Targets()));
  ArmKeyTimer();
}

void StationFrame::OperatorEnter() {
  Act(keys_.OnEnter(NowMs(), Targets()));
  ArmKeyTimer();
}

void StationFrame::EnterSerial(const std::string &text) {
  Act(KeyRouter::Route(text, Targets()));
  serial_->Clear();
}

void StationFrame::OnCharHook(wxKeyEvent &event) {
  const int code = event.GetKeyCode();
  if (code == WXK_F11) {
    ShowFullScreen(!IsFullScreen());
    return;
  }
  // A text field takes its own keys; so does a key with Ctrl or Alt.
  if (wxWindow::FindFocus() == serial_ || event.ControlDown() || event.AltDown()) {
    event.Skip();
    return;
  }
  if (code == WXK_RETURN || code == WXK_NUMPAD_ENTER) {
    OperatorEnter();
    return;
  }
  wxChar character = event.GetUnicodeKey();
  if (code >= WXK_NUMPAD0 && code <= WXK_NUMPAD9) character = static_cast<wxChar>('0' + (code - WXK_NUMPAD0));
  // Space and Tab stay the keyboard's: they move between and press buttons.
  if (character == WXK_NONE || character <= 0x20) {
    event.Skip();
    return;
  }
  // The hook sees keys, not characters: a letter without Shift is small.
  if (!event.ShiftDown() && character >= 'A' && character <= 'Z') character = character - 'A' + 'a';
  OperatorCharacter(Utf8(wxString(character)));
}

void StationFrame::SetFailureSound(bool on) {
  failureSound_ = on;
  sound_->SetValue(on);
  wxConfigBase::Get()->Write(kSoundKey, on);
}

void StationFrame::ShowLogPane(bool shown) {
  log_->Show(shown);
  logToggle_->SetValue(shown);
  wxConfigBase::Get()->Write(kLogKey, shown);
  page_->Layout();
}

void StationFrame::OnClose(wxCloseEvent &event) {
  const bool running = state_ == RunState::Starting || state_ == RunState::Running ||
                       state_ == RunState::Draining || state_ == RunState::Aborting;
  if (!running || !event.CanVeto()) {
    Destroy();  // a run still going is aborted by the destructor
    return;
  }
  event.Veto();
  if (closeRequested_ || closeAsked_) return;
  closeAsked_ = true;
  notice_->Tell(T(StationText::CloseWhileRunning), kQuestionColour, T(StationText::CloseAfterUnits),
                [this] {
                  closeAsked_ = false;
                  closeRequested_ = true;
                  notice_->Clear();
                  if (state_ == RunState::Running) PressStop();
                  if (state_ == RunState::Finished) Destroy();
                },
                T(StationText::KeepWorking),
                [this] {
                  closeAsked_ = false;
                  notice_->Clear();
                  stationHalted_ = false;  // shown again with the next snapshot
                });
}

}  // namespace pelk::stationgui
