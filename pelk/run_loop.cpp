#include "run_loop.h"

#include <algorithm>
#include <cstdio>

#include "device_backup.h"
#include "pelk/printable_text.h"
#include "pelk/protocol.h"

namespace pelk::app {
namespace {

// Larger than any reply, so that an oversized datagram shows its true length
// to the session instead of being cut to look right.
constexpr std::size_t kReceiveCapacity = 2048;
// The longest sleep with nothing due: the display's clock still advances.
constexpr int kIdleWaitMs = 1000;
// Datagrams taken per wake-up: a flood, from anyone, cannot hold the timers
// back for longer than this many receives.
constexpr std::size_t kMaxDatagramsPerWake = 64;

bool DataStep(SessionStep step) {
  return step == SessionStep::ReadBack || step == SessionStep::Write || step == SessionStep::Verify;
}

}  // namespace

RunLoop::RunLoop(UdpSocket &socket, Clock &clock, Display &display, BackupSaver saveBackup)
    : socket_(socket), clock_(clock), display_(display), saveBackup_(std::move(saveBackup)) {}

void RunLoop::SetFlashPlan(bool skipCurrent, BootPlan boot, BootProbesOpener openProbes) {
  skipCurrent_ = skipCurrent;
  bootPlan_ = std::move(boot);
  openProbes_ = std::move(openProbes);
}

void RunLoop::AddDevice(const Device &device, const SessionConfig &config) {
  byAddress_[device.ipv4] = entries_.size();
  Entry entry;
  entry.device = device;
  entry.job = config.job;
  entry.imageSize = config.job == SessionJob::Backup ? 0 : config.image.size();
  if (skipCurrent_ && config.job == SessionJob::Flash) {
    // The station's check: a verify that stops at the first differing
    // block and leaves such a device in its boot-loader for the flash.
    SessionConfig check = config;
    check.job = SessionJob::Verify;
    check.stayOnDifference = true;
    entry.checking = true;
    entry.flash = config;
    entry.flash.inBootloader = true;
    entry.session = std::make_unique<DeviceSession>(check);
  } else {
    entry.flashing = config.job == SessionJob::Flash;
    entry.session = std::make_unique<DeviceSession>(config);
  }
  entries_.push_back(std::move(entry));
  DeviceStatus status;
  status.address = device.dottedQuad;
  status.backupSkipped = config.job == SessionJob::Flash && !config.readBack;
  status.seek = config.seek ? SeekUse::Untried : SeekUse::Off;
  statuses_.push_back(status);
}

void RunLoop::SaveBackupsAside() { backups_ = std::make_unique<BackupWorker>(saveBackup_); }

bool RunLoop::Run() {
  std::int64_t now = clock_.NowMs();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    entries_[i].startMs = now;
    entries_[i].session->Start(now);
    Drain(i, now);
  }
  display_.Refresh(statuses_, now);
  bool backlog = false;  // the last wake left datagrams on the socket
  while (AnyRunning()) {
    now = clock_.NowMs();
    const int waitMs = backlog ? 0 : WaitMs(now);
    if (waitMs > 0) Wait(waitMs);
    backlog = Deliver(clock_.NowMs());
    TakeBackups();
    now = clock_.NowMs();
    // Each wake starts its round one device further on: whoever comes
    // first sends first, and with many devices a fixed order made the last
    // ones the slowest.
    firstInRound_ = entries_.empty() ? 0 : (firstInRound_ + 1) % entries_.size();
    for (std::size_t k = 0; k < entries_.size(); ++k) {
      const std::size_t i = (firstInRound_ + k) % entries_.size();
      if (entries_[i].boot) {
        StepBoot(i, now);
        continue;
      }
      Entry &entry = entries_[i];
      DeviceSession &session = *entry.session;
      const std::int64_t wake = session.NextWakeMs();
      if (!entry.saving && session.Outcome() == SessionOutcome::Running && wake >= 0 && wake <= now) {
        session.OnTime(now);
        entry.touched = true;
      }
      // Only a call into the session gives it something to send, to tell
      // or to count; the others' clocks still run.
      if (entry.touched) {
        entry.touched = false;
        Drain(i, now);
      } else if (statuses_[i].outcome == SessionOutcome::Running) {
        statuses_[i].seconds = (now - entry.startMs) / 1000.0;
      }
    }
    display_.Refresh(statuses_, now);
  }
  display_.Finish(statuses_);
  return std::all_of(statuses_.begin(), statuses_.end(),
                     [](const DeviceStatus &status) { return status.outcome == SessionOutcome::Succeeded; });
}

// The datagrams already queued, up to the bound, go to the session of their
// sender before any timer is looked at, so a late reply is seen before its
// retry goes out. True when the bound was reached: more may be waiting.
bool RunLoop::Deliver(std::int64_t nowMs) {
  if (received_.empty()) {
    buffers_.resize(kMaxDatagramsPerWake * kReceiveCapacity);
    received_.resize(kMaxDatagramsPerWake);
    for (std::size_t i = 0; i < received_.size(); ++i) {
      received_[i].buf = &buffers_[i * kReceiveCapacity];
      received_[i].capacity = kReceiveCapacity;
    }
  }
  const std::size_t taken = socket_.ReceiveMany(received_.data(), received_.size());
  for (std::size_t i = 0; i < taken; ++i) {
    const ReceivedDatagram &d = received_[i];
    // Only the boot-loader's port speaks for a device.
    if (d.from.port != kBootloaderPort) continue;
    const auto device = byAddress_.find(d.from.addr);
    if (device == byAddress_.end()) continue;  // not one of ours
    Entry &entry = entries_[device->second];
    if (entry.session->Outcome() != SessionOutcome::Running) continue;
    entry.session->OnDatagram(d.buf, static_cast<std::size_t>(d.length), nowMs);
    entry.touched = true;
  }
  return taken == received_.size();
}

// The boot checks' sockets are the system's: then one wait watches them and
// the device socket together. Without any (none runs, or a test's scripted
// ones) the device socket's own wait does.
void RunLoop::Wait(int waitMs) {
  std::vector<NativeSocket> handles;
  for (const Entry &entry : entries_) {
    if (entry.boot) entry.boot->AppendHandles(&handles);
  }
  const bool system = std::any_of(handles.begin(), handles.end(), [](NativeSocket h) { return h != kNoSocket; });
  if (!system) {
    socket_.WaitReadable(waitMs);
    return;
  }
  handles.push_back(socket_.Handle());
  std::vector<bool> readable;
  WaitReadable(handles, waitMs, &readable);
}

// Sends what the session has to send, saves a backup it asks for, and
// passes its events and progress on to the display.
void RunLoop::Drain(std::size_t index, std::int64_t nowMs) {
  Entry &entry = entries_[index];
  DeviceSession &session = *entry.session;
  DeviceStatus &status = statuses_[index];
  const Device &device = entry.device;
  for (;;) {
    SessionDatagram datagram;
    while (session.PopDatagram(&datagram)) {
      socket_.SendTo(device.ipv4, datagram.port, datagram.bytes.data(), datagram.bytes.size());
    }
    if (!session.WantsBackup() || entry.saving) break;
    if (backups_) {
      // The session waits for it, its timers with it, as for a save here.
      entry.saving = true;
      backups_->Submit(index, device, session.ReadBackData());
      break;
    }
    const BackupResult saved = saveBackup_(device, session.ReadBackData());
    if (saved.ok) status.backup = saved.fileName;
    // A slow disk must not eat into the next wait: the time is the save's end.
    nowMs = clock_.NowMs();
    session.BackupSaved(saved.ok, saved.ok ? std::string() : BackupErrorText(saved), nowMs);
  }

  const SessionProgress &progress = session.Progress();
  status.step = session.Step();
  status.done = progress.done;
  status.total = progress.total;
  if (DataStep(status.step)) status.bytes = progress.done;
  status.blockSize = progress.blockSize;
  status.requests = progress.requests;
  status.retransmissions = progress.retransmissions;
  status.timeouts = progress.timeouts;
  status.lostByOrder = progress.lostByOrder;
  status.seek = progress.seek;
  status.seekProbeRequests = progress.seekProbeRequests;
  status.seekResumes = progress.seekResumes;
  // The counts only grow within a session: updated in place, not rebuilt
  // on every call (SessionEnded clears them for a check's flash).
  for (std::size_t i = 0; i < kTimerCount; ++i) {
    if (progress.timersRanOut[i] > 0) status.waitedMs[TimerName(static_cast<Timer>(i))] = progress.waitedMs[i];
  }
  for (std::size_t i = 0; i < kRequestKindCount; ++i) {
    if (progress.requestsByKind[i] > 0) {
      status.requestsByCommand[std::string(1, CommandOf(static_cast<RequestKind>(i)))] = progress.requestsByKind[i];
    }
  }
  if (status.outcome == SessionOutcome::Running) status.seconds = (nowMs - entry.startMs) / 1000.0;

  // The erase went out (a flash's step reached it): the flash may differ.
  if (entry.flashing && session.Step() >= SessionStep::Erase) status.changed = true;

  SessionEvent event;
  while (session.PopEvent(&event)) {
    if (event.kind == SessionEvent::Kind::Finished && status.outcome == SessionOutcome::Running) {
      // The session's last event; what follows may replace the session.
      SessionEnded(index, nowMs);
      return;
    }
    display_.Event(status, event);
  }
  if (status.outcome == SessionOutcome::Running && !entry.boot && session.Outcome() != SessionOutcome::Running) {
    SessionEnded(index, nowMs);
  }
}

// The backups saved aside since the last call: each device goes on from
// the save's end.
void RunLoop::TakeBackups() {
  if (!backups_) return;
  for (const BackupWorker::Done &done : backups_->TakeDone()) {
    Entry &entry = entries_[done.index];
    entry.saving = false;
    const BackupResult &saved = done.result;
    if (saved.ok) statuses_[done.index].backup = saved.fileName;
    const std::int64_t nowMs = clock_.NowMs();
    entry.session->BackupSaved(saved.ok, saved.ok ? std::string() : BackupErrorText(saved), nowMs);
    Drain(done.index, nowMs);
  }
}

// A session ended: the check hands over to the flash or the boot check, a
// flash to the boot check when asked; else the device's run ends here.
void RunLoop::SessionEnded(std::size_t index, std::int64_t nowMs) {
  Entry &entry = entries_[index];
  DeviceStatus &status = statuses_[index];
  const DeviceSession &session = *entry.session;
  status.step = session.Step();
  status.firstDifference = session.FirstDifference();
  const bool ok = session.Outcome() == SessionOutcome::Succeeded;
  if (entry.checking) {
    entry.checking = false;
    if (ok) {
      status.current = true;
      status.bytes = entry.imageSize;
      display_.Event(status, {SessionEvent::Kind::Note, SessionStep::Verify, "holds the image: not erased"});
      return StartBoot(index, nowMs);
    }
    if (status.step == SessionStep::Verify && session.FirstDifference() >= 0) {
      char text[64];
      std::snprintf(text, sizeof text, "differs at 0x%04lX: flashing", session.FirstDifference());
      display_.Event(status, {SessionEvent::Kind::Note, status.step, text});
      status.firstDifference = -1;
      entry.flashing = true;
      status.waitedMs.clear();
      status.requestsByCommand.clear();
      entry.session = std::make_unique<DeviceSession>(entry.flash);
      entry.session->Start(nowMs);
      return Drain(index, nowMs);
    }
  }
  if (!ok) return Finish(index, SessionOutcome::Failed, session.Error(), nowMs);
  // Success proves every byte: the whole image, or the whole read-back.
  status.bytes = entry.imageSize > 0 ? entry.imageSize : session.ReadBackData().size();
  if (bootPlan_.enabled && entry.job == SessionJob::Flash) return StartBoot(index, nowMs);
  Finish(index, SessionOutcome::Succeeded, std::string(), nowMs);
}

void RunLoop::StartBoot(std::size_t index, std::int64_t nowMs) {
  Entry &entry = entries_[index];
  DeviceStatus &status = statuses_[index];
  status.booting = true;
  display_.Event(status, {SessionEvent::Kind::StepStarted, SessionStep::Done, std::string()});
  BootProbes probes;
  std::string error;
  if (!openProbes_ || !openProbes_(entry.device.ipv4, bootPlan_, &probes, &error)) {
    return Finish(index, SessionOutcome::Failed, error, nowMs);
  }
  entry.boot = std::make_unique<BootStage>(bootPlan_, entry.device.ipv4, std::move(probes));
  entry.boot->Start(nowMs);
  StepBoot(index, nowMs);
}

void RunLoop::StepBoot(std::size_t index, std::int64_t nowMs) {
  Entry &entry = entries_[index];
  if (!entry.boot) return;
  entry.boot->Step(nowMs);
  statuses_[index].seconds = (nowMs - entry.startMs) / 1000.0;
  station::BootCheckResult verdict;
  if (!entry.boot->Done(&verdict)) return;
  entry.boot.reset();
  statuses_[index].runningVersion = verdict.runningVersion;
  Finish(index, verdict.ok ? SessionOutcome::Succeeded : SessionOutcome::Failed, verdict.error, nowMs);
}

void RunLoop::Finish(std::size_t index, SessionOutcome outcome, const std::string &error, std::int64_t nowMs) {
  DeviceStatus &status = statuses_[index];
  status.outcome = outcome;
  // Only a failed boot check names its step; a success ends "done" as ever.
  if (outcome == SessionOutcome::Succeeded) status.booting = false;
  status.error = outcome == SessionOutcome::Failed ? PrintableText(error) : std::string();
  status.seconds = (nowMs - entries_[index].startMs) / 1000.0;
  display_.Event(status, {SessionEvent::Kind::Finished, status.step, status.error});
}

int RunLoop::WaitMs(std::int64_t nowMs) const {
  std::int64_t wait = kIdleWaitMs;
  for (const Entry &entry : entries_) {
    const std::int64_t wake = entry.boot ? entry.boot->NextWakeMs()
                              : entry.session->Outcome() == SessionOutcome::Running ? entry.session->NextWakeMs()
                                                                                    : -1;
    if (wake >= 0) wait = std::min(wait, wake - nowMs);
  }
  // The live form draws about ten times a second; its own throttle skips the rest.
  wait = std::min<std::int64_t>(wait, 100);
  // A backup saved aside ends without a datagram: looked for every
  // millisecond (the socket's wait is the loop's only one).
  if (backups_ && backups_->Busy()) wait = std::min<std::int64_t>(wait, 1);
  return static_cast<int>(std::max<std::int64_t>(wait, 0));
}

bool RunLoop::AnyRunning() const {
  return std::any_of(statuses_.begin(), statuses_.end(),
                     [](const DeviceStatus &status) { return status.outcome == SessionOutcome::Running; });
}

}  // namespace pelk::app
