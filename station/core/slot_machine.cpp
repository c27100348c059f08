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
  settings.requireSerial = config.requireSerial;
  settings.configSha256 = config.configSha256;
  settings.overrides = config.overrides;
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
  if (probe_ > 0 && !probeAnswered_) {
    Unanswered(nowMs);
    ++missedInRow_;
  }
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
  const bool afterBreak = missedInRow_ >= kBreakProbes;
  missedInRow_ = 0;

  const bool otherUnit = !mac.empty() && !mac_.empty() && mac != mac_;
  // A shown result belongs to the unit that earned it. What answers may be
  // another unit: another MAC; the boot-loader's 'Q' (a passed unit runs
  // its application); anything after a break, as a unit swapped under the
  // same MAC, or with none, is heard.
  const bool maybeAnother = otherUnit || answer.method == PresenceMethod::BootloaderQuery || afterBreak;
  switch (phase_) {
    case Phase::Showing:
      if (maybeAnother) {
        Left(nowMs);
        break;  // and the answer counts toward the new unit below
      }
      return;
    case Phase::AwaitingSerial:
      if (otherUnit) {
        Left(nowMs);
        break;
      }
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
      if (afterBreak) ignoredMac_.clear();  // the acknowledged reject may have left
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
  if (settings_.requireSerial && serial_.empty()) {
    // Nothing is sent to the unit, so nothing is erased, until its serial is in.
    phase_ = Phase::AwaitingSerial;
    shown_ = SlotState::Working;
    return;
  }
  StartAttempt(nowMs);
}

void SlotMachine::OnCarrier(bool up, std::int64_t nowMs) {
  if (up == carrierUp_) return;
  carrierUp_ = up;
  if (up) return;
  // Link down: whatever was in the fixture has left it, now.
  answers_.clear();
  ignoredMac_.clear();
  if (phase_ == Phase::Showing || phase_ == Phase::AwaitingSerial) Left(nowMs);
}

// ---- The attempt ----------------------------------------------------------

void SlotMachine::StartAttempt(std::int64_t nowMs) {
  attemptStartMs_ = nowMs;
  flashed_ = false;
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

// Nothing of a unit is lost: its start is on record before its erase, so a
// station that dies during the flash leaves a trace its next start finds.
void SlotMachine::Flash(std::int64_t) {
  SlotAction &action = Push(SlotAction::Kind::WriteStart);
  action.start.unit = Unit();
  action.start.run = Run();
  action.start.attempt = attempt_;
  action.startedMs = attemptStartMs_;
  phase_ = Phase::Recording;
  afterRecord_ = [this](std::int64_t now) {
    if (aborted_) {
      return Record(UnitResult::Aborted, "interrupted", "interrupted before the erase", true, now,
                    [this](std::int64_t later) { AfterFail(later); });
    }
    phase_ = Phase::Flashing;
    StartSession(SessionJob::Flash, now);
  };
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
    // A unit that holds the image is not erased, and still has to start it.
    if (job_ == SessionJob::Verify && ok) return CheckBoot(false);
    if (job_ == SessionJob::Verify && result.step == SessionStep::Verify && result.firstDifference >= 0) {
      leftInBootloader_ = true;
      return Flash(nowMs);
    }
    if (job_ == SessionJob::Backup && ok) return HoldsImage(result.readBack) ? CheckBoot(false) : Flash(nowMs);
    return Fail(StepName(result.step), result.error, nowMs);
  }
  if (!ok) return Fail(StepName(result.step), result.error, nowMs);
  CheckBoot(true);
}

void SlotMachine::CheckBoot(bool flashed) {
  flashed_ = flashed;
  phase_ = Phase::BootCheck;
  Push(SlotAction::Kind::StartBootCheck);
}

void SlotMachine::OnBootCheck(bool ok, const std::optional<std::string> &runningVersion, const std::string &error,
                              std::int64_t nowMs) {
  if (phase_ != Phase::BootCheck) return;
  runningVersion_ = runningVersion;
  // The one rule that ends a cycle well: the bytes were verified (a boot
  // check starts only then) and the application started.
  if (!ok) return Fail("boot", error, nowMs);
  if (flashed_) return Pass(nowMs);
  Skip(nowMs);
}

void SlotMachine::Pass(std::int64_t nowMs) {
  Record(UnitResult::Pass, "boot", "", true, nowMs, [this](std::int64_t now) { Show(SlotState::Pass, now); });
}

void SlotMachine::Skip(std::int64_t nowMs) {
  Record(UnitResult::Skipped, "check", "", true, nowMs, [this](std::int64_t now) { Show(SlotState::Skipped, now); });
}

void SlotMachine::Fail(const std::string &step, const std::string &error, std::int64_t nowMs) {
  const bool silent =
      !carrierUp_ || lastHeardMs_ < 0 || nowMs - lastHeardMs_ >= 3 * settings_.presence.probeIntervalMs;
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

UnitIdentity SlotMachine::Unit() const {
  UnitIdentity unit;
  unit.slot = settings_.slot.name;
  unit.interface = settings_.slot.interface;
  unit.address = settings_.slot.address;
  if (!mac_.empty()) unit.mac = mac_;
  unit.macSource = macSource_;
  if (!serial_.empty()) unit.serial = serial_;
  return unit;
}

RunFacts SlotMachine::Run() const { return {image_->Info(), settings_.configSha256, settings_.overrides}; }

void SlotMachine::Record(UnitResult result, const std::string &step, const std::string &error, bool unitDone,
                         std::int64_t nowMs, std::function<void(std::int64_t)> then) {
  SlotAction &action = Push(SlotAction::Kind::WriteRecord);
  action.unitDone = unitDone;
  action.startedMs = attemptStartMs_;
  UnitRecord &record = action.record;
  record.unit = Unit();
  record.run = Run();
  record.result = result;
  record.step = step;
  if (result == UnitResult::Fail || result == UnitResult::Aborted) record.error = error;
  record.attempt = attempt_;
  record.finalAttempt = unitDone;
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
  // Either was heard by its boot check just now; so is its break counted afresh.
  shownMs_ = nowMs;
  missedInRow_ = 0;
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

void SlotMachine::SetSerial(const std::string &serial, std::int64_t nowMs) {
  // Scanned while a unit is worked on, it is that unit's; otherwise the
  // next's, shown so while a result still shows.
  if (phase_ == Phase::AwaitingSerial) {
    serial_ = serial;
    if (!held_) StartAttempt(nowMs);  // else once the station core lets it go (OnTime)
  } else if (Working()) {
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
  if (phase_ == Phase::AwaitingSerial) return lastHeardMs_ + settings_.presence.leaveSilenceMs;
  if (phase_ != Phase::Showing) return -1;
  return std::max(shownMs_, lastHeardMs_) + settings_.presence.leaveSilenceMs;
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
  if (phase_ == Phase::AwaitingSerial && !serial_.empty() && !held_) return StartAttempt(nowMs);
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
  view.serial = serial_;
  view.nextSerial = nextSerial_;
  view.attempt = attempt_;
  view.finished = Finished();
  if (shown_ == SlotState::Working) {
    if (phase_ == Phase::AwaitingSerial) {
      view.instruction = "scan serial number";
      view.step = "serial";
    } else if (phase_ == Phase::Checking || phase_ == Phase::Flashing) {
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
