// One slot's cycle as a state machine that does no I/O, like DeviceSession:
// events and the time go in, actions and a view for the display come out.
//
// The cycle of a unit:
//   present   probes go out every probe interval; a unit is present after N
//             answers within the window (contacts bounce), all from one MAC;
//   identify  the MAC comes from a fresh ARP reply to our own probe only:
//             answers to an older probe are stale, answers by ICMP or 'Q' or
//             through a router carry no MAC (mac_source "none"); two
//             MACs answering one probe halt the slot ("duplicate address");
//   serial    with require_serial, nothing is sent to the unit until its
//             serial number is in;
//   check     unless reflash or a retry: a Verify session (it fails at the first block
//             that differs, so a blank unit costs one block); with backups, a
//             Backup session, whose read-back (up to the first erased block)
//             decides; a unit that holds the image goes to its boot check;
//   flash     a Flash session, with its verify;
//   boot      after 'E', the application must answer the boot check.
//             One rule ends every cycle: verified bytes (by the check or the
//             flash) and a passed boot check make a pass ("skipped" when the
//             check verified them), anything else is a fail;
//   result    a pass (or skip) is shown until the unit leaves: the slot's
//             link goes down, it is silent for the leave time, another MAC
//             answers, or what answers may be another unit that no MAC tells
//             apart (the boot-loader answering 'Q', which the passed unit's
//             application never does, or answers back after a break of
//             kBreakProbes probes): that one is taken as a new unit and checked.
//             A fail is retried up to the attempts per MAC, with
//             one power cycle first when the unit went silent and the slot
//             has power commands; then it is latched until acknowledged. An
//             acknowledged unit left in place is not taken again until it
//             leaves (silence, or another MAC).
// Every attempt ends in a record, and nothing further starts until the
// record was written ("no record, no flash"): after a failed write the unit
// is taken afresh. Halts, latches and their acknowledgements are the station
// core's (station_core.h): it holds a slot (Hold), which lets the unit in
// progress finish first, and releases a latched fail (ReleaseFail). Drain finishes the unit in progress and starts no
// new one; Abort stops the session at once (with 'E' unless the erase went
// out) and records the unit "interrupted". With once, the slot ends after
// its first unit's last attempt, or "absent" when none came in onceWaitMs.
//
// The caller's loop:
//   - hands over events (OnPresenceAnswer, OnSession..., OnBootCheck, ...);
//   - calls OnTime(now) once now >= NextWakeMs();
//   - carries out everything PopAction gives, in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log_record.h"
#include "pelk/device_session.h"
#include "presence.h"
#include "station_config.h"
#include "station_image.h"

namespace pelk::station {

// A presence answer as the loop hands it over: the prober's answer, and the
// probe it followed (the slot's latest probe when it came, an unsolicited
// ARP announcement included: it left the unit just now).
struct ProbeAnswer {
  int probe = 0;          // SlotAction::probe
  PresenceAnswer answer;  // only an ARP answer with a MAC names the unit
  bool routed = false;    // the answer came through a router: its MAC is not the unit's
};

enum class PowerStep { Off, On };

struct SlotAction {
  enum class Kind {
    Probe,           // send presence probe `probe`
    StartSession,    // start a device session with `session` on the slot's address
    StopSession,     // drop the running session; send 'E' first when `restart`
    StartBootCheck,  // ICMP (and SNMP sysDescr if configured) within the boot time limit
    CancelBootCheck,
    RunPower,        // run the slot's power command `power` within its time limit
    WriteStart,      // write `start` (synced) before the erase; answer with OnRecordWritten
    WriteRecord,     // write `record`; answer with OnRecordWritten
    Halt,            // the slot must halt: `text` is the reason (for the station core)
    Warn,            // `text` for the operator and the log
  };
  Kind kind = Kind::Probe;
  int probe = 0;
  std::shared_ptr<const SessionConfig> session;
  bool restart = false;
  PowerStep power = PowerStep::Off;
  // WriteRecord: a unit record, whole but for what the slot cannot know:
  // startedUtcMs, finishedUtcMs and clockSynced. The slot keeps only the
  // monotonic clock; durationMs is set, so the writer takes finishedUtcMs
  // from the wall clock and startedUtcMs = finishedUtcMs - durationMs.
  // Its step: "boot" on a pass, "check" on a skip; on a fail the session's
  // step that failed ("reboot" ... "verify"), "boot", "power", "presence"
  // (duplicate address), "interrupted" (result aborted) or "halted".
  UnitRecord record;
  // WriteStart: whole but for timeUtcMs, the writer's wall clock.
  UnitStart start;
  std::int64_t startedMs = 0;  // the attempt's start, on the monotonic clock
  bool unitDone = false;       // the unit's last attempt (the counters count it)
  std::string text;
};

enum class SlotState { Empty, Working, Pass, Fail, Skipped, Halted, Absent };

struct SlotView {
  SlotState state = SlotState::Empty;
  std::string instruction;  // "insert unit", "do not remove", "pass: remove",
                            // "FAIL: to reject bin", "already programmed",
                            // "halted: REASON", "absent", "scan serial number"
  std::string mac;
  std::string step;  // the session's step while working, "serial", "boot check", "power"
  std::string serial;      // the unit's serial number, while it is worked on or shows its result
  std::string nextSerial;  // scanned for the next unit ("next: SERIAL")
  std::size_t done = 0, total = 0;
  int attempt = 0;
  bool finished = false;  // --once or a drain: this slot is done
};

struct SlotSettings {
  SlotConfig slot;
  PresenceConfig presence;
  BootCheckConfig bootCheck;
  bool reflash = false;
  bool backups = false;
  int attemptsPerMac = 2;
  bool requireSerial = false;
  std::string configSha256;
  std::vector<ConfigOverride> overrides;
  SessionPolicy policy;
  bool once = false;
  int onceWaitMs = 0;  // --once: a slot with no unit this long ends absent
  int returnWaitMs = 0;  // after a power cycle, how long to wait for the unit; 0: the boot time limit
};

// The settings of the station's slot `index` (below config.slots.size()).
SlotSettings SlotSettingsOf(const StationConfig &config, std::size_t index);

class SlotMachine {
 public:
  // Probes in a row unanswered that make a break: the unit answering after
  // it may be another one. One or two lost answers are no break.
  static constexpr int kBreakProbes = 3;

  SlotMachine(SlotSettings settings, std::shared_ptr<const StationImage> image);

  void Start(std::int64_t nowMs);
  void OnTime(std::int64_t nowMs);

  void OnPresenceAnswer(const ProbeAnswer &answer, std::int64_t nowMs);
  void OnPresenceTimeout(int probe, std::int64_t nowMs);  // the probe's wait ended unanswered
  // The slot interface's link: down is a removal at once.
  void OnCarrier(bool up, std::int64_t nowMs);

  // The running session's step and progress, for the view and for an abort.
  void OnSessionProgress(SessionStep step, const SessionProgress &progress);
  // The session ended. readBack: a Backup session's read-back; backupPath
  // and backupSha256: the saved backup, if any.
  struct SessionResult {
    SessionOutcome outcome = SessionOutcome::Failed;
    SessionStep step = SessionStep::Done;
    std::string error;
    SessionProgress progress;
    long firstDifference = -1;
    std::vector<unsigned char> readBack;
    std::string backupPath, backupSha256;
  };
  void OnSessionFinished(const SessionResult &result, std::int64_t nowMs);

  void OnBootCheck(bool ok, const std::optional<std::string> &runningVersion, const std::string &error,
                   std::int64_t nowMs);
  void OnPowerDone(bool ok, const std::string &error, std::int64_t nowMs);
  void OnRecordWritten(bool ok, const std::string &error, std::int64_t nowMs);

  // The serial number typed or scanned: the unit's being worked on (or
  // waiting for it), or else the next unit's.
  void SetSerial(const std::string &serial, std::int64_t nowMs);
  // The latched fail was acknowledged (the station core decides when):
  // the unit goes to the reject bin, and is not taken again while it stays.
  void ReleaseFail(std::int64_t nowMs);
  // The station core's word: while held, no new unit and no retry starts
  // (a halt, a latched fail); a unit in progress finishes its attempt.
  void Hold(bool held);
  // First Ctrl-C: finish the unit in progress, start none.
  void Drain(std::int64_t nowMs);
  // Second Ctrl-C: stop now; the unit in progress is recorded "interrupted".
  void Abort(std::int64_t nowMs);

  bool PopAction(SlotAction *out);
  std::int64_t NextWakeMs() const;  // -1 when no timer is armed
  SlotView View() const;
  bool Finished() const;

 private:
  enum class Phase {
    Idle, AwaitingSerial, Checking, Flashing, BootCheck, PowerOff, PowerOn, Returning,
    Recording, Showing, Latched, Absent, Done,
  };

  void Probe(std::int64_t nowMs);
  void Unanswered(std::int64_t nowMs);
  void Present(std::int64_t nowMs);
  void StartAttempt(std::int64_t nowMs);
  void StartSession(SessionJob job, std::int64_t nowMs);
  void Flash(std::int64_t nowMs);
  void CheckBoot(bool flashed);
  bool HoldsImage(const std::vector<unsigned char> &readBack) const;
  void Pass(std::int64_t nowMs);
  void Skip(std::int64_t nowMs);
  void Fail(const std::string &step, const std::string &error, std::int64_t nowMs);
  void AfterFail(std::int64_t nowMs);
  UnitIdentity Unit() const;
  RunFacts Run() const;
  void Record(UnitResult result, const std::string &step, const std::string &error, bool unitDone,
              std::int64_t nowMs, std::function<void(std::int64_t)> then);
  void Show(SlotState state, std::int64_t nowMs);
  void Left(std::int64_t nowMs);
  bool Working() const;
  bool MayStart() const;
  void HaltWith(const std::string &reason, std::int64_t nowMs);
  void Forget();  // the unit in place is no longer this slot's
  void StopWork();
  void Finish();
  std::int64_t LeaveDeadline() const;
  SlotAction &Push(SlotAction::Kind kind);  // a new action, for the caller to fill

  SlotSettings settings_;
  std::shared_ptr<const StationImage> image_;
  std::deque<SlotAction> actions_;
  Phase phase_ = Phase::Idle;
  SlotState shown_ = SlotState::Empty;
  bool held_ = false;  // the station core takes no new unit here (Hold)
  bool draining_ = false;
  bool aborted_ = false;
  bool started_ = false;
  std::int64_t onceDeadlineMs_ = -1;

  // Presence.
  int probe_ = 0;               // the latest probe sent
  std::int64_t nextProbeMs_ = -1;
  std::string probeMac_;        // the MAC that answered the latest probe
  bool probeAnswered_ = false;
  std::deque<std::int64_t> answers_;  // debounce: times of answers from candidateMac_
  std::string candidateMac_;
  std::string candidateSource_;
  std::int64_t lastHeardMs_ = -1;
  int missedInRow_ = 0;            // probes unanswered since the last answer
  bool carrierUp_ = true;
  std::int64_t shownMs_ = 0;       // Showing: silence counts from here at the earliest
  std::int64_t returnDeadlineMs_ = -1;

  // The unit.
  std::string mac_, macSource_, serial_;
  std::string nextSerial_;   // scanned before its unit arrived
  std::string previousMac_;  // the last unit's, for the same-MAC warning
  std::string ignoredMac_;   // a failed unit acknowledged but still in place
  int attempt_ = 0;
  bool powerCycled_ = false;
  std::int64_t attemptStartMs_ = 0;
  SessionJob job_ = SessionJob::Flash;
  bool flashed_ = false;  // the boot check follows the attempt's flash, not its check
  bool leftInBootloader_ = false;  // the check found a difference: no restart before the flash
  SessionStep sessionStep_ = SessionStep::Reboot;
  SessionProgress progress_;
  SessionResult lastSession_;     // the attempt's backup
  SessionProgress attemptStats_;  // the attempt's sessions added up
  std::optional<std::string> runningVersion_;
  std::function<void(std::int64_t)> afterRecord_;
};

// "pass", "fail", ... as the view's instruction for a state.
const char *SlotInstruction(SlotState state);

}  // namespace pelk::station
