#include "run_loop.h"

#include <algorithm>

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
constexpr int kMaxDatagramsPerWake = 64;

bool DataStep(SessionStep step) {
  return step == SessionStep::ReadBack || step == SessionStep::Write || step == SessionStep::Verify;
}

}  // namespace

RunLoop::RunLoop(UdpSocket &socket, Clock &clock, Display &display, BackupSaver saveBackup)
    : socket_(socket), clock_(clock), display_(display), saveBackup_(std::move(saveBackup)) {}

void RunLoop::AddDevice(const Device &device, const SessionConfig &config) {
  byAddress_[device.ipv4] = entries_.size();
  entries_.push_back({device, std::make_unique<DeviceSession>(config), 0,
                      config.job == SessionJob::Backup ? 0 : config.image.size()});
  DeviceStatus status;
  status.address = device.dottedQuad;
  status.backupSkipped = config.job == SessionJob::Flash && !config.readBack;
  statuses_.push_back(status);
}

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
    if (waitMs > 0) socket_.WaitReadable(waitMs);
    backlog = Deliver(clock_.NowMs());
    now = clock_.NowMs();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      DeviceSession &session = *entries_[i].session;
      const std::int64_t wake = session.NextWakeMs();
      if (session.Outcome() == SessionOutcome::Running && wake >= 0 && wake <= now) session.OnTime(now);
      Drain(i, now);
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
  unsigned char buffer[kReceiveCapacity];
  for (int taken = 0; taken < kMaxDatagramsPerWake; ++taken) {
    Sender from;
    const long length = socket_.Receive(buffer, sizeof buffer, &from);
    if (length < 0) return false;
    // Only the boot-loader's port speaks for a device.
    if (from.port != kBootloaderPort) continue;
    const auto device = byAddress_.find(from.addr);
    if (device == byAddress_.end()) continue;  // not one of ours
    DeviceSession &session = *entries_[device->second].session;
    if (session.Outcome() != SessionOutcome::Running) continue;
    session.OnDatagram(buffer, static_cast<std::size_t>(length), nowMs);
  }
  return true;
}

// Sends what the session has to send, saves a backup it asks for, and
// passes its events and progress on to the display.
void RunLoop::Drain(std::size_t index, std::int64_t nowMs) {
  const Entry &entry = entries_[index];
  DeviceSession &session = *entry.session;
  DeviceStatus &status = statuses_[index];
  const Device &device = entry.device;
  for (;;) {
    SessionDatagram datagram;
    while (session.PopDatagram(&datagram)) {
      socket_.SendTo(device.ipv4, datagram.port, datagram.bytes.data(), datagram.bytes.size());
    }
    if (!session.WantsBackup()) break;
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
  if (status.outcome == SessionOutcome::Running) status.seconds = (nowMs - entry.startMs) / 1000.0;

  const auto finish = [&] {
    status.outcome = session.Outcome();
    status.step = session.Step();
    status.error = status.outcome == SessionOutcome::Failed ? PrintableText(session.Error()) : std::string();
    status.firstDifference = session.FirstDifference();
    // Success proves every byte: the whole image, or the whole read-back.
    if (status.outcome == SessionOutcome::Succeeded) {
      status.bytes = entry.imageSize > 0 ? entry.imageSize : session.ReadBackData().size();
    }
    status.seconds = (nowMs - entry.startMs) / 1000.0;
  };
  SessionEvent event;
  while (session.PopEvent(&event)) {
    if (event.kind == SessionEvent::Kind::Finished) finish();
    display_.Event(status, event);
  }
  if (status.outcome == SessionOutcome::Running && session.Outcome() != SessionOutcome::Running) finish();
}

int RunLoop::WaitMs(std::int64_t nowMs) const {
  std::int64_t wait = kIdleWaitMs;
  for (const Entry &entry : entries_) {
    if (entry.session->Outcome() != SessionOutcome::Running) continue;
    const std::int64_t wake = entry.session->NextWakeMs();
    if (wake >= 0) wait = std::min(wait, wake - nowMs);
  }
  // The live form draws about ten times a second; its own throttle skips the rest.
  wait = std::min<std::int64_t>(wait, 100);
  return static_cast<int>(std::max<std::int64_t>(wait, 0));
}

bool RunLoop::AnyRunning() const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [](const Entry &entry) { return entry.session->Outcome() == SessionOutcome::Running; });
}

}  // namespace pelk::app
