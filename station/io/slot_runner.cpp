#include "slot_runner.h"

#include <algorithm>

#include "pelk/protocol.h"

namespace pelk::station {
namespace {

void Sooner(std::int64_t at, std::int64_t *wake) {
  if (at >= 0 && (*wake < 0 || at < *wake)) *wake = at;
}

}  // namespace

SlotRunner::SlotRunner(std::size_t index, SlotSettings settings, std::shared_ptr<const StationImage> image, SlotIo io,
                       SlotHost &host)
    : index_(index), settings_(settings), io_(std::move(io)), host_(host), machine_(settings, std::move(image)) {}

void SlotRunner::Start(std::int64_t nowMs) {
  machine_.Start(nowMs);
  CarryOut(nowMs);
}

void SlotRunner::OnDatagram(const Sender &from, const unsigned char *data, std::size_t length, std::int64_t nowMs) {
  // The boot-loader answers from its command port only; anything else from
  // the address is not the session's.
  if (!session_ || from.port != kBootloaderPort) return;
  session_->OnDatagram(data, length, nowMs);
}

void SlotRunner::Step(std::int64_t nowMs) {
  TakeCarrier(nowMs);
  TakePresence(nowMs);
  StepSession(nowMs);
  StepBootCheck(nowMs);
  StepPower(nowMs);
  const std::int64_t wake = machine_.NextWakeMs();
  if (wake >= 0 && nowMs >= wake) machine_.OnTime(nowMs);
  CarryOut(nowMs);
}

void SlotRunner::TakeCarrier(std::int64_t nowMs) {
  if (!io_.carrier) return;
  const Carrier carrier = io_.carrier->Read();
  if (carrier == Carrier::Unknown) return;
  if (carrier == Carrier::Up) carrierSeenUp_ = true;
  if (carrierSeenUp_) machine_.OnCarrier(carrier == Carrier::Up, nowMs);
}

void SlotRunner::TakePresence(std::int64_t nowMs) {
  PresenceAnswer answer;
  if (io_.proxyCanary) {
    while (io_.proxyCanary->TakeAnswer(&answer)) {
      if (answer.hasMac) proxyMacs_.insert(MacText(answer.mac));
    }
  }
  while (io_.presence->TakeAnswer(&answer)) {
    ProbeAnswer heard;
    heard.probe = probe_;
    heard.answer = answer;
    heard.routed = answer.hasMac && proxyMacs_.count(MacText(answer.mac)) > 0;
    machine_.OnPresenceAnswer(heard, nowMs);
  }
}

void SlotRunner::StepSession(std::int64_t nowMs) {
  if (!session_) return;
  const std::int64_t wake = session_->NextWakeMs();
  if (wake >= 0 && nowMs >= wake) session_->OnTime(nowMs);
  if (session_->WantsBackup()) {
    std::string path, sha256, error;
    const bool saved = host_.SaveBackup(index_, session_->ReadBackData(), &path, &sha256, &error);
    if (saved) {
      backupPath_ = path;
      backupSha256_ = sha256;
    }
    session_->BackupSaved(saved, error, nowMs);
  }
  SendSession();
  SessionEvent event;
  while (session_->PopEvent(&event)) {
  }
  if (session_->Step() != lastStep_) {
    lastStep_ = session_->Step();
    stepStartMs_ = nowMs;
  }
  machine_.OnSessionProgress(session_->Step(), session_->Progress());
  if (session_->Outcome() == SessionOutcome::Running) return;
  SlotMachine::SessionResult result;
  result.outcome = session_->Outcome();
  result.step = session_->Step();
  result.error = session_->Error();
  result.progress = session_->Progress();
  result.firstDifference = session_->FirstDifference();
  if (job_ == SessionJob::Backup && result.outcome == SessionOutcome::Succeeded) {
    result.readBack = session_->ReadBackData();
  }
  result.backupPath = backupPath_;
  result.backupSha256 = backupSha256_;
  session_.reset();
  machine_.OnSessionFinished(result, nowMs);
}

void SlotRunner::SendSession() {
  SessionDatagram datagram;
  while (session_->PopDatagram(&datagram)) {
    io_.socket->SendTo(settings_.slot.addr, datagram.port, datagram.bytes.data(), datagram.bytes.size());
  }
}

void SlotRunner::StepBootCheck(std::int64_t nowMs) {
  if (!bootCheck_) return;
  bootCheck_->OnReadable(nowMs);
  bootCheck_->OnTime(nowMs);
  BootCheckResult result;
  if (!bootCheck_->Done(&result)) return;
  bootCheck_.reset();
  machine_.OnBootCheck(result.ok, result.runningVersion, result.error, nowMs);
}

void SlotRunner::StepPower(std::int64_t nowMs) {
  if (!power_) return;
  int exitCode = 0;
  const bool ended = power_->Ended(&exitCode);
  if (!ended && nowMs < powerDeadlineMs_) return;
  if (!ended) {
    power_->Kill();
    power_->Ended(&exitCode);
  }
  PowerRecord record;
  record.slot = settings_.slot.name;
  record.power = powerStep_ == PowerStep::Off ? "off" : "on";
  record.command = powerStep_ == PowerStep::Off ? settings_.slot.powerOff : settings_.slot.powerOn;
  record.exitCode = exitCode;
  const CommandOutput output = power_->Output();
  record.output = output.text;
  record.outputTruncated = output.truncated;
  power_.reset();
  host_.OnPowerRan(index_, std::move(record), nowMs);
  if (!ended) {
    machine_.OnPowerDone(false, "the command did not end within " + std::to_string(settings_.slot.powerTimeLimitMs) +
                                    " ms and was stopped",
                         nowMs);
  } else {
    machine_.OnPowerDone(exitCode == 0, exitCode == 0 ? "" : "the command ended with status " + std::to_string(exitCode),
                         nowMs);
  }
}

void SlotRunner::StartSession(std::shared_ptr<const SessionConfig> config, std::int64_t nowMs) {
  job_ = config->job;
  backupPath_.clear();
  backupSha256_.clear();
  session_ = std::make_unique<DeviceSession>(*config);
  lastStep_ = SessionStep::Reboot;
  stepStartMs_ = nowMs;
  session_->Start(nowMs);
  SendSession();
}

void SlotRunner::StopSession(bool restart) {
  session_.reset();
  if (restart) {
    // The unit is not erased: back to its application.
    const unsigned char frame[1] = {cmd::kRestart};
    io_.socket->SendTo(settings_.slot.addr, kBootloaderPort, frame, sizeof frame);
  }
}

void SlotRunner::CarryOut(std::int64_t nowMs) {
  SlotAction action;
  while (machine_.PopAction(&action)) {
    switch (action.kind) {
      case SlotAction::Kind::Probe:
        probe_ = action.probe;
        // 'Q' would speak to the boot-loader in the middle of a session.
        if (io_.presence->Method() != PresenceMethod::BootloaderQuery || !session_) io_.presence->Probe();
        // Asked with every probe: a proxy answers for the canary as it answers
        // for the unit, so even a unit's first answers are judged.
        if (io_.proxyCanary) io_.proxyCanary->Probe();
        break;
      case SlotAction::Kind::StartSession:
        StartSession(action.session, nowMs);
        break;
      case SlotAction::Kind::StopSession:
        StopSession(action.restart);
        break;
      case SlotAction::Kind::StartBootCheck:
        bootCheck_ = std::make_unique<BootCheck>(settings_.bootCheck, settings_.slot.addr, io_.bootQuery.get(),
                                                 io_.bootEcho.get(), io_.bootSnmp.get());
        bootCheck_->Start(nowMs);
        StepBootCheck(nowMs);
        break;
      case SlotAction::Kind::CancelBootCheck:
        bootCheck_.reset();
        break;
      case SlotAction::Kind::RunPower: {
        const std::string &command =
            action.power == PowerStep::Off ? settings_.slot.powerOff : settings_.slot.powerOn;
        std::string error;
        powerStep_ = action.power;
        power_ = io_.startPower(command, &error);
        powerDeadlineMs_ = nowMs + settings_.slot.powerTimeLimitMs;
        if (!power_) machine_.OnPowerDone(false, error, nowMs);
        break;
      }
      case SlotAction::Kind::WriteStart:
      case SlotAction::Kind::WriteRecord:
      case SlotAction::Kind::Halt:
      case SlotAction::Kind::Warn:
        host_.OnSlotAction(index_, std::move(action), nowMs);
        break;
    }
  }
}

void SlotRunner::AppendHandles(std::vector<NativeSocket> *handles) const {
  handles->push_back(io_.presence->Handle());
  if (io_.proxyCanary) handles->push_back(io_.proxyCanary->Handle());
  if (bootCheck_) bootCheck_->AppendHandles(handles);
}

std::int64_t SlotRunner::NextWakeMs() const {
  std::int64_t wake = machine_.NextWakeMs();
  if (session_) Sooner(session_->NextWakeMs(), &wake);
  if (bootCheck_) Sooner(bootCheck_->NextWakeMs(), &wake);
  if (power_) Sooner(powerDeadlineMs_, &wake);
  return wake;
}

std::int64_t SlotRunner::RemainingMs(std::int64_t nowMs) const {
  if (!session_) return -1;
  const SessionProgress &progress = session_->Progress();
  if (progress.done == 0 || progress.total <= progress.done) return -1;
  const double elapsed = static_cast<double>(nowMs - stepStartMs_);
  return static_cast<std::int64_t>(elapsed * static_cast<double>(progress.total - progress.done) /
                                   static_cast<double>(progress.done));
}

}  // namespace pelk::station
