// The operator's window: the header, the halt banner, a tile per fixture,
// Start and Stop, the serial field, and the log pane. It opens a released
// configuration and offers no file dialog and no editing. The engine runs
// on a worker thread behind StationControl; its reports arrive through the
// feed, at most ten snapshots a second, and no handler here ever waits.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/timer.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "header_panel.h"
#include "key_router.h"
#include "log_pane.h"
#include "notice_bar.h"
#include "station_control.h"
#include "tile_grid.h"

namespace pelk::stationgui {

struct StationWindowOptions {
  bool russian = true;
  std::string configPath;
  bool maximise = true;  // off in tests, which want a known size
  bool startWhenLoaded = false;
};

class StationFrame : public wxFrame, public StationListener {
 public:
  // Makes the window's StationControl; by default an EngineRunner.
  using ControlMaker = std::function<std::unique_ptr<StationControl>(StationFrame &frame)>;

  enum class RunState { Loading, LoadFailed, Ready, Starting, Running, Draining, Aborting, Finished };

  explicit StationFrame(const StationWindowOptions &options, const ControlMaker &makeControl = nullptr);
  ~StationFrame() override;

  // StationListener: on the window's thread.
  void OnLoaded(const LoadedStation &station) override;
  void OnLoadFailed(const std::string &error) override;
  void OnStarted() override;
  void OnStartFailed(const std::string &error) override;
  void OnFeed() override;
  void OnFinished(int status) override;

  // The engine's reports, as the feed hands them over.
  void ShowBatch(const StationFeed::Batch &batch);

  // The operator's actions, as the controls and keys call them.
  void PressStart();
  void PressStop();
  void PressStopNow();
  void AcknowledgeSlot(int index);
  void ResumeStation();
  void OperatorCharacter(const std::string &character);
  void OperatorEnter();
  void EnterSerial(const std::string &text);
  void SetFailureSound(bool on);
  void ShowLogPane(bool shown);

  RunState State() const { return state_; }
  int ExitStatus() const { return exitStatus_; }
  TileGrid *Grid() const { return grid_; }
  HeaderPanel *Header() const { return header_; }
  NoticeBar *Notice() const { return notice_; }
  LogPane *Log() const { return log_; }
  wxButton *StartButton() const { return start_; }
  wxButton *StopButton() const { return stop_; }
  wxStaticText *StateText() const { return stateText_; }
  // How often the failure sound played.
  int FailureSounds() const { return failureSounds_; }
  // The controls whose labels must show whole.
  std::vector<wxWindow *> LabelledControls() const;
  // Snapshots shown so far.
  long SnapshotsShown() const { return snapshotsShown_; }

 private:
  void BuildControls();
  void SetState(RunState state);
  void ShowSnapshot(const station::StationSnapshot &snapshot);
  void ShowStationHalt(const station::StationHalt &halt);
  void Act(const KeyAction &action);
  KeyTargets Targets() const;
  void ArmKeyTimer();
  void OnCharHook(wxKeyEvent &event);
  void OnClose(wxCloseEvent &event);
  std::string T(StationText text) const;

  StationWindowOptions options_;
  bool russian_;
  std::unique_ptr<StationControl> control_;
  std::optional<LoadedStation> loaded_;
  RunState state_ = RunState::Loading;
  int exitStatus_ = -1;
  bool closeRequested_ = false;
  bool closeAsked_ = false;
  bool stationHalted_ = false;
  bool resumeSent_ = false;
  bool failureSound_ = false;
  int failureSounds_ = 0;
  long snapshotsShown_ = 0;
  std::string startProblem_;
  KeyRouter keys_;
  wxTimer keyTimer_;

  wxPanel *page_;
  HeaderPanel *header_;
  NoticeBar *notice_;
  TileGrid *grid_;
  wxButton *start_;
  wxButton *stop_;
  wxButton *stopNow_;
  wxStaticText *serialLabel_;
  wxTextCtrl *serial_;
  wxCheckBox *sound_;
  wxToggleButton *logToggle_;
  wxStaticText *stateText_;
  LogPane *log_;
};

}  // namespace pelk::stationgui
