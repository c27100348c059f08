#include "slot_machine.h"

#include <algorithm>

namespace pelk::station {
namespace {

bool Erased(SessionJob job, SessionStep step) {
  return job == SessionJob::Flash && (step == SessionStep::Erase || step == SessionStep::Write ||
                                      step == SessionStep::Verify || step == SessionStep::Restart);
}

}  // namespace

const char *SlotInstruction(SlotState state) {
  switch (state) {
    case SlotState::Empty: return "insert unit";
    case SlotState::Working: return "do not remove";
    case SlotState::Pass: return "pass: remove";
    case SlotState::Fail: return "FAIL: to reject bin";
    case SlotState::Skipped: return "already programmed";
    case SlotState::Halted: return "halted";
    case SlotState::Absent: return "absent";
  }
  return "";
}

SlotSettings SlotSettingsOf(const StationConfig &config, std::size_t index) {
  SlotSettings settings;
  settings.slot = config.slots.at(index);
  settings.presence = config.presence;
  settings.bootCheck = config.bootCheck;
  settings.reflash = config.reflash;
  settings.backups = config.backups;
  settings.attemptsPerMac = config.attemptsPerMac;
  settings.configSha256 = config.configSha256;
  return settings;
}

SlotMachine::SlotMachine(SlotSettings settings, std::shared_ptr<const StationImage> image)
    : settings_(std::move(settings)), image_(std::move(image)) {}

SlotAction &SlotMachine::Push(SlotAction::Kind kind) {
  actions_.emplace_back();
  actions_.back().kind = kind;
  return actions_.back();
}

bool SlotMachine::PopAction(SlotAction *out) {
  if (actions_.empty()) return false;
  *out = std::move(actions_.front());
  actions_.pop_front();
  return true;
}

bool SlotMachine::Finished() const { return phase_ == Phase::Done || phase_ == Phase::Absent; }

void SlotMachine::Start(std::int64_t nowMs) {
  started_ = true;
  if (settings_.once) onceDeadlineMs_ = nowMs + settings_.onceWaitMs;
  Probe(nowMs);
}

// ---- Presence -------------------------------------------------------------

void SlotMachine::Probe(std::int64_t nowMs) {
  if (probe_ > 0 && !probeAnswered_) Unanswered(nowMs);
  ++probe_;
  probeAnswered_ = false;
  probeMac_.clear();
  Push(SlotAction::Kind::Probe).probe = probe_;
  // While a unit's answers add up, probes go twice as often: it is present
  // sooner, and still only after answers spread over a debounce's time.
  const bool counting = !answers_.empty() && (phase_ == Phase::Idle || phase_ == Phase::Returning);
  nextProbeMs_ = nowMs + (counting ? settings_.presence.probeIntervalMs / 2 : settings_.presence.probeIntervalMs);
}

void SlotMachine::Unanswered(std::int64_t) {
  // A gap in the answers: contacts that bounce start the count again.
  answers_.clear();
}

void SlotMachine::OnPresenceTimeout(int probe, std::int64_t nowMs) {
  if (probe == probe_ && !probeAnswered_) Unanswered(nowMs);
}

void SlotMachine::OnPresenceAnswer(const ProbeAnswer &heard, std::int64_t nowMs) {
  // Only an answer to the latest probe is fresh; only an ARP reply from the
  // link itself names the unit.
  if (heard.probe != probe_ || Finished()) return;
  const PresenceAnswer &answer = heard.answer;
  const bool named = answer.method == PresenceMethod::Arp && answer.hasMac && !heard.routed;
  const std::string mac = named ? MacText(answer.mac) : std::string();
  if (probeAnswered_ && !mac.empty() && !probeMac_.empty() && mac != probeMac_) {
    if (!held_) {
      HaltWith("duplicate address: " + probeMac_ + " and " + mac + " answer " + settings_.slot.address, nowMs);
    }
    return;
  }
  probeAnswered_ = true;
  if (!mac.empty()) probeMac_ = mac;
  lastHeardMs_ = nowMs;

  const bool otherUnit = !mac.empty() && !mac_.empty() && mac != mac_;
  switch (phase_) {
    case Phase::Showing:
      if (otherUnit) {
        Left(nowMs);
        break;  // and the answer counts toward the new unit below
      }
      if (leaveFromMs_ < 0) leaveFromMs_ = nowMs;
      return;
    case Phase::Returning:
      if (otherUnit) {
        // Another unit took the fixture while the failed one was off.
        Record(UnitResult::Fail, "power", "another unit answered after the power cycle", true, nowMs,
               [this](std::int64_t now) { AfterFail(now); });
        return;
      }
      break;
    case Phase::Idle:
      if (!mac.empty() && mac == ignoredMac_) return;
      break;
    default:
      return;
  }
  if (phase_ != Phase::Idle && phase_ != Phase::Returning) return;
  if (mac != candidateMac_) {
    answers_.clear();
    candidateMac_ = mac;
  }
  candidateSource_ = named ? MacSourceName(answer.method) : "none";
  answers_.push_back(nowMs);
  while (!answers_.empty() && nowMs - answers_.front() > settings_.presence.windowMs) answers_.pop_front();
  if (static_cast<int>(answers_.size()) < settings_.presence.answersNeeded) return;
  answers_.clear();
  if (phase_ == Phase::Returning) {
    StartAttempt(nowMs);
  } else if (MayStart()) {
    Present(nowMs);
  }
}

void SlotMachine::Present(std::int64_t nowMs) {
  mac_ = candidateMac_;
  macSource_ = candidateSource_;
  serial_ = std::move(nextSerial_);
  nextSerial_.clear();
  ignoredMac_.clear();
  if (!mac_.empty() && mac_ == previousMac_) {
    Push(SlotAction::Kind::Warn).text =
        "slot " + settings_.slot.name + ": the unit shows the same MAC as the one before: " + mac_;
  }
  attempt_ = 1;
  powerCycled_ = false;
  StartAttempt(nowMs);
}

// ---- The attempt ----------------------------------------------------------

void SlotMachine::StartAttempt(std::int64_t nowMs) {
  attemptStartMs_ = nowMs;
  runningVersion_.reset();
  lastSession_ = SessionResult();
  attemptStats_ = SessionProgress();
  shown_ = SlotState::Working;
  // A retry flashes at once: its unit was checked at its first attempt, and
  // may hold the image by now without starting it.
  if (settings_.reflash || attempt_ > 1) {
    Flash(nowMs);
  } else {
    phase_ = Phase::Checking;
    StartSession(settings_.backups ? SessionJob::Backup : SessionJob::Verify, nowMs);
  }
}

void SlotMachine::StartSession(SessionJob job, std::int64_t) {
  auto config = std::make_shared<SessionConfig>();
  config->job = job;
  config->image = image_->content;
  // Backups are taken by the check, or by the flash itself on a reflash.
  config->readBack = job == SessionJob::Flash && settings_.reflash && settings_.backups;
  // A check that finds a difference hands the unit to the flash in its
  // boot-loader: no restart and reboot in between.
  config->stayOnDifference = job == SessionJob::Verify;
  config->inBootloader = job == SessionJob::Flash && leftInBootloader_;
  leftInBootloader_ = false;
  config->policy = settings_.policy;
  job_ = job;
  sessionStep_ = SessionStep::Reboot;
  progress_ = SessionProgress();
  Push(SlotAction::Kind::StartSession).session = std::move(config);
}

void SlotMachine::Flash(std::int64_t nowMs) {
  phase_ = Phase::Flashing;
  StartSession(SessionJob::Flash, nowMs);
}

void SlotMachine::OnSessionProgress(SessionStep step, const SessionProgress &progress) {
  sessionStep_ = step;
  progress_ = progress;
}

bool SlotMachine::HoldsImage(const std::vector<unsigned char> &readBack) const {
  const std::vector<unsigned char> &content = image_->content;
  for (std::size_t at = 0; at < content.size(); ++at) {
    const unsigned char held = at < readBack.size() ? readBack[at] : 0xFF;  // past the read-back: erased
    if (held != content[at]) return false;
  }
  return true;
}

void SlotMachine::OnSessionFinished(const SessionResult &result, std::int64_t nowMs) {
  if (phase_ != Phase::Checking && phase_ != Phase::Flashing) return;
  attemptStats_.requests += result.progress.requests;
  attemptStats_.retransmissions += result.progress.retransmissions;
  attemptStats_.timeouts += result.progress.timeouts;
  attemptStats_.eraseRounds += result.progress.eraseRounds;
  if (!result.backupPath.empty()) {
    lastSession_.backupPath = result.backupPath;
    lastSession_.backupSha256 = result.backupSha256;
  }
  sessionStep_ = result.step;
  const bool ok = result.outcome == SessionOutcome::Succeeded;
  if (phase_ == Phase::Checking) {
    if (job_ == SessionJob::Verify && ok) return Skip(nowMs);
    if (job_ == SessionJob::Verify && result.step == SessionStep::Verify && result.firstDifference >= 0) {
      leftInBootloader_ = true;
      return Flash(nowMs);
    }
    if (job_ == SessionJob::Backup && ok) return HoldsImage(result.readBack) ? Skip(nowMs) : Flash(nowMs);
    return Fail(StepName(result.step), result.error, nowMs);
  }
  if (!ok) return Fail(StepName(result.step), result.error, nowMs);
  phase_ = Phase::BootCheck;
  Push(SlotAction::Kind::StartBootCheck);
}

void SlotMachine::OnBootCheck(bool ok, const std::optional<std::string> &runningVersion, const std::string &error,
                              std::int64_t nowMs) {
  if (phase_ != Phase::BootCheck) return;
  runningVersion_ = runningVersion;
  if (ok) {
    Pass(nowMs);
  } else {
    Fail("boot", error, nowMs);
  }
}

void SlotMachine::Pass(std::int64_t nowMs) {
  Record(UnitResult::Pass, "boot", "", true, nowMs, [this](std::int64_t now) { Show(SlotState::Pass, now); });
}

void SlotMachine::Skip(std::int64_t nowMs) {
  Record(UnitResult::Skipped, "check", "", true, nowMs, [this](std::int64_t now) { Show(SlotState::Skipped, now); });
}

void SlotMachine::Fail(const std::string &step, const std::string &error, std::int64_t nowMs) {
  const bool silent = lastHeardMs_ < 0 || nowMs - lastHeardMs_ >= 3 * settings_.presence.probeIntervalMs;
  const bool retry = !aborted_ && !held_ && !settings_.once && attempt_ < settings_.attemptsPerMac &&
                     (!silent || (settings_.slot.HasPower() && !powerCycled_));
  const bool powerCycle = retry && silent;
  Record(UnitResult::Fail, step, error, !retry, nowMs, [this, retry, powerCycle](std::int64_t now) {
    if (!retry) return AfterFail(now);
    ++attempt_;
    if (aborted_ || held_) {
      // Stopped while the record was written: the next attempt is not made.
      return Record(aborted_ ? UnitResult::Aborted : UnitResult::Fail, aborted_ ? "interrupted" : "halted",
                    "stopped before attempt " + std::to_string(attempt_), true, now,
                    [this](std::int64_t later) { AfterFail(later); });
    }
    if (!powerCycle) return StartAttempt(now);
    powerCycled_ = true;
    phase_ = Phase::PowerOff;
    Push(SlotAction::Kind::RunPower).power = PowerStep::Off;
  });
}

void SlotMachine::AfterFail(std::int64_t) {
  shown_ = SlotState::Fail;
  if (settings_.once || draining_) return Finish();
  phase_ = Phase::Latched;
}

void SlotMachine::OnPowerDone(bool ok, const std::string &error, std::int64_t nowMs) {
  if (phase_ != Phase::PowerOff && phase_ != Phase::PowerOn) return;
  if (!ok) {
    const std::string which = phase_ == Phase::PowerOff ? "power off" : "power on";
    return Record(UnitResult::Fail, "power", which + ": " + error, true, nowMs, [this](std::int64_t now) { AfterFail(now); });
  }
  if (aborted_) {
    return Record(UnitResult::Aborted, "interrupted", "interrupted during the power cycle", true, nowMs,
                  [this](std::int64_t now) { AfterFail(now); });
  }
  if (phase_ == Phase::PowerOff) {
    phase_ = Phase::PowerOn;
    Push(SlotAction::Kind::RunPower).power = PowerStep::On;
    return;
  }
  phase_ = Phase::Returning;
  answers_.clear();
  candidateMac_ = mac_;
  const int wait = settings_.returnWaitMs > 0 ? settings_.returnWaitMs : settings_.bootCheck.timeLimitMs;
  returnDeadlineMs_ = nowMs + wait;
}

// ---- Records --------------------------------------------------------------

void SlotMachine::Record(UnitResult result, const std::string &step, const std::string &error, bool unitDone,
                         std::int64_t nowMs, std::function<void(std::int64_t)> then) {
  SlotAction &action = Push(SlotAction::Kind::WriteRecord);
  action.unitDone = unitDone;
  action.startedMs = attemptStartMs_;
  UnitRecord &record = action.record;
  record.slot = settings_.slot.name;
  record.interface = settings_.slot.interface;
  record.address = settings_.slot.address;
  if (!mac_.empty()) record.mac = mac_;
  record.macSource = macSource_;
  if (!serial_.empty()) record.serial = serial_;
  record.image = {image_->name, image_->content.size(), image_->fileSha256, image_->contentSha256, image_->pinned};
  record.configSha256 = settings_.configSha256;
  record.result = result;
  record.step = step;
  if (result == UnitResult::Fail || result == UnitResult::Aborted) record.error = error;
  record.attempt = attempt_;
  record.final = unitDone;
  record.durationMs = nowMs - attemptStartMs_;
  record.requests = attemptStats_.requests;
  record.retransmissions = attemptStats_.retransmissions;
  record.timeouts = attemptStats_.timeouts;
  record.eraseRounds = attemptStats_.eraseRounds;
  if (!lastSession_.backupPath.empty()) record.backup = BackupInfo{lastSession_.backupPath, lastSession_.backupSha256};
  record.runningVersion = runningVersion_;
  phase_ = Phase::Recording;
  afterRecord_ = std::move(then);
}

void SlotMachine::OnRecordWritten(bool ok, const std::string &error, std::int64_t nowMs) {
  if (phase_ != Phase::Recording) return;
  std::function<void(std::int64_t)> then = std::move(afterRecord_);
  afterRecord_ = nullptr;
  if (!ok) {
    // The station halts on the log's failure; this unit is taken afresh
    // once it resumes, as if it had just arrived.
    (void)error;
    return Forget();
  }
  then(nowMs);
}

// ---- Result and leaving ---------------------------------------------------

void SlotMachine::Show(SlotState state, std::int64_t nowMs) {
  shown_ = state;
  if (settings_.once || draining_) return Finish();
  phase_ = Phase::Showing;
  // A pass was heard by its boot check just now; a skipped unit restarts
  // after its check, so its silence counts once it was heard again.
  leaveFromMs_ = state == SlotState::Pass ? nowMs : -1;
  shownMs_ = nowMs;
}

void SlotMachine::Left(std::int64_t nowMs) {
  previousMac_ = mac_;
  mac_.clear();
  macSource_.clear();
  serial_.clear();
  shown_ = SlotState::Empty;
  phase_ = Phase::Idle;
  answers_.clear();
  candidateMac_.clear();
  if (draining_) Finish();
  (void)nowMs;
}

void SlotMachine::SetSerial(const std::string &serial) {
  // Scanned while a unit is worked on, it is that unit's; otherwise the next.
  if (Working()) {
    serial_ = serial;
  } else {
    nextSerial_ = serial;
  }
}

void SlotMachine::ReleaseFail(std::int64_t) {
  if (phase_ != Phase::Latched) return;
  // A failed unit still in place is not taken again until it leaves.
  ignoredMac_ = mac_;
  Forget();
}

void SlotMachine::Forget() {
  previousMac_ = mac_;
  mac_.clear();
  serial_.clear();
  shown_ = SlotState::Empty;
  phase_ = Phase::Idle;
  answers_.clear();
  candidateMac_.clear();
  if (draining_) Finish();
}

// ---- Halts, drain, abort --------------------------------------------------

bool SlotMachine::Working() const {
  return phase_ == Phase::Checking || phase_ == Phase::Flashing || phase_ == Phase::BootCheck ||
         phase_ == Phase::PowerOff || phase_ == Phase::PowerOn || phase_ == Phase::Returning ||
         phase_ == Phase::Recording;
}

bool SlotMachine::MayStart() const { return !draining_ && !held_ && phase_ == Phase::Idle; }

void SlotMachine::Hold(bool held) { held_ = held; }

void SlotMachine::HaltWith(const std::string &reason, std::int64_t nowMs) {
  // The halt is the station core's to decide and keep; the machine asks for
  // it once the unit in progress is stopped and recorded.
  held_ = true;
  const auto ask = [this, reason](std::int64_t) { Push(SlotAction::Kind::Halt).text = reason; };
  if (phase_ == Phase::Checking || phase_ == Phase::Flashing || phase_ == Phase::BootCheck) {
    StopWork();
    return Record(UnitResult::Fail, "presence", reason, true, nowMs, [this, ask](std::int64_t now) {
      AfterFail(now);
      ask(now);
    });
  }
  ask(nowMs);
}

void SlotMachine::StopWork() {
  if (phase_ == Phase::BootCheck) {
    Push(SlotAction::Kind::CancelBootCheck);
  } else {
    Push(SlotAction::Kind::StopSession).restart = !Erased(job_, sessionStep_);
  }
}

void SlotMachine::Drain(std::int64_t) {
  draining_ = true;
  if (!Working()) Finish();
}

void SlotMachine::Abort(std::int64_t nowMs) {
  draining_ = true;
  aborted_ = true;
  if (phase_ == Phase::Checking || phase_ == Phase::Flashing || phase_ == Phase::BootCheck) {
    const bool erased = phase_ == Phase::BootCheck || Erased(job_, sessionStep_);
    StopWork();
    const std::string error = phase_ == Phase::BootCheck ? "interrupted during the boot check"
                              : erased                   ? "interrupted after the erase"
                                                         : "interrupted before the erase";
    return Record(UnitResult::Aborted, "interrupted", error, true, nowMs, [this](std::int64_t now) { AfterFail(now); });
  }
  if (phase_ == Phase::PowerOff || phase_ == Phase::PowerOn) return;  // finishes when the command does
  if (phase_ == Phase::Returning) {
    return Record(UnitResult::Aborted, "interrupted", "interrupted during the power cycle", true, nowMs,
                  [this](std::int64_t now) { AfterFail(now); });
  }
  if (phase_ != Phase::Recording) Finish();
}

void SlotMachine::Finish() {
  if (phase_ != Phase::Absent) phase_ = Phase::Done;
  nextProbeMs_ = -1;
}

// ---- Time -----------------------------------------------------------------

std::int64_t SlotMachine::LeaveDeadline() const {
  if (phase_ != Phase::Showing) return -1;
  if (leaveFromMs_ < 0) return shownMs_ + settings_.bootCheck.timeLimitMs;  // never heard again: gone
  return std::max(leaveFromMs_, lastHeardMs_) + settings_.presence.leaveSilenceMs;
}

std::int64_t SlotMachine::NextWakeMs() const {
  if (!started_ || Finished()) return -1;
  std::int64_t wake = nextProbeMs_;
  const auto sooner = [&wake](std::int64_t at) {
    if (at >= 0 && (wake < 0 || at < wake)) wake = at;
  };
  if (phase_ == Phase::Idle && settings_.once) sooner(onceDeadlineMs_);
  if (phase_ == Phase::Returning) sooner(returnDeadlineMs_);
  sooner(LeaveDeadline());
  return wake;
}

void SlotMachine::OnTime(std::int64_t nowMs) {
  if (!started_ || Finished()) return;
  if (phase_ == Phase::Idle && settings_.once && nowMs >= onceDeadlineMs_) {
    phase_ = Phase::Absent;
    shown_ = SlotState::Absent;
    nextProbeMs_ = -1;
    return;
  }
  if (phase_ == Phase::Returning && nowMs >= returnDeadlineMs_) {
    return Record(UnitResult::Fail, "power", "no answer after the power cycle", true, nowMs,
                  [this](std::int64_t now) { AfterFail(now); });
  }
  const std::int64_t leave = LeaveDeadline();
  if (leave >= 0 && nowMs >= leave) Left(nowMs);
  if (!Finished() && nextProbeMs_ >= 0 && nowMs >= nextProbeMs_) Probe(nowMs);
}

// ---- View -----------------------------------------------------------------

SlotView SlotMachine::View() const {
  SlotView view;
  view.state = shown_;
  view.instruction = SlotInstruction(shown_);
  view.mac = mac_;
  view.attempt = attempt_;
  view.finished = Finished();
  if (shown_ == SlotState::Working) {
    if (phase_ == Phase::Checking || phase_ == Phase::Flashing) {
      view.step = StepName(sessionStep_);
      view.done = progress_.done;
      view.total = progress_.total;
    } else if (phase_ == Phase::BootCheck) {
      view.step = "boot check";
    } else if (phase_ == Phase::PowerOff || phase_ == Phase::PowerOn || phase_ == Phase::Returning) {
      view.step = "power";
    }
  }
  return view;
}

}  // namespace pelk::station
