/*
 * Plays the world around one SlotMachine on a clock that only the test moves. The machine queues
 * actions; Carry pops them and answers probes, power commands and log writes at once from the
 * fixture's fields, while sessions and boot checks stay open until EndSession or BootCheck reports
 * their end. Whoever calls the machine directly must call Carry afterwards if its new actions are
 * to take effect before the next step of the clock.
 */
#include "slot_harness.h"

#include "pelk/sha256.h"

namespace pelk::station {

SlotHarness::SlotHarness() {
  settings.slot.name = "A";
  settings.slot.interface = "eth1";
  settings.slot.address = "192.168.15.20";
  settings.presence = PresenceConfig();  // 3 answers within 600 ms, a probe every 200 ms, 3 s to leave
  settings.bootCheck.timeLimitMs = 20000;
  settings.configSha256 = "c0";
  image = std::make_shared<StationImage>();
  image->name = "app.hex";
  image->content = {1, 2, 3, 4, 0xFF, 0xFF, 7, 8};
  image->fileSha256 = "f1";
  image->contentSha256 = Sha256Hex(image->content.data(), image->content.size());
}

void SlotHarness::Begin() {
  machine = std::make_unique<SlotMachine>(settings, image);
  machine->Start(now);
  Carry();
}

ProbeAnswer SlotHarness::AnswerOf(const std::string &mac, int probe) const {
  ProbeAnswer heard;
  heard.probe = probe;
  heard.routed = routed;
  heard.answer.method = method;
  heard.answer.hasMac = method == PresenceMethod::Arp;
  // Byte i is the two hex digits at 3 * i: for "02:00:00:00:00:0a", i = 5 reads "0a" at 15, giving
  // 10.
  for (std::size_t i = 0; i < heard.answer.mac.size(); ++i) {
    heard.answer.mac[i] = static_cast<std::uint8_t>(std::stoul(mac.substr(3 * i, 2), nullptr, 16));
  }
  return heard;
}

// Settings, method, routed and the two failure switches keep their values, and the old machine
// stays until Begin replaces it.
void SlotHarness::Reset() {
  now = 0;
  units.clear();
  actions.clear();
  starts.clear();
  records.clear();
  unitDone.clear();
  sessionRunning = false;
  bootCheckRunning = false;
}

// An answer given here can queue further actions, which the same loop pops: a written start may
// bring the flash's StartSession before Carry returns.
void SlotHarness::Carry() {
  SlotAction action;
  while (machine->PopAction(&action)) {
    actions.push_back(action);
    switch (action.kind) {
      case SlotAction::Kind::Probe:
        for (const std::string &mac : units) machine->OnPresenceAnswer(AnswerOf(mac, action.probe), now);
        break;
      case SlotAction::Kind::StartSession:
        EXPECT_FALSE(sessionRunning) << "a second session on one slot";
        sessionRunning = true;
        break;
      case SlotAction::Kind::StopSession:
        sessionRunning = false;
        break;
      case SlotAction::Kind::StartBootCheck:
        bootCheckRunning = true;
        break;
      case SlotAction::Kind::CancelBootCheck:
        bootCheckRunning = false;
        break;
      case SlotAction::Kind::RunPower:
        machine->OnPowerDone(!powerFails, powerFails ? "exit status 1" : "", now);
        break;
      case SlotAction::Kind::WriteStart:
        // Kept even when the write is then reported as failed, so starts and records show what was
        // asked for, not what reached the log.
        starts.push_back(action.start);
        machine->OnRecordWritten(!recordsFail, recordsFail ? "No space left on device" : "", now);
        break;
      case SlotAction::Kind::WriteRecord:
        records.push_back(action.record);
        unitDone.push_back(action.unitDone);
        machine->OnRecordWritten(!recordsFail, recordsFail ? "No space left on device" : "", now);
        break;
      case SlotAction::Kind::Halt:
        machine->Hold(true);  // as the station core does
        break;
      case SlotAction::Kind::Warn:
        break;
    }
  }
}

// With wakes due at 200, 400 and 600, RunFor(500) from 0 calls OnTime at 200 and 400 and leaves
// now at 500. An overdue wake is served at the present time, so the clock never runs back.
void SlotHarness::RunFor(std::int64_t ms) {
  const std::int64_t end = now + ms;
  for (;;) {
    const std::int64_t wake = machine->NextWakeMs();
    if (wake < 0 || wake > end) break;
    if (wake > now) now = wake;
    machine->OnTime(now);
    Carry();
  }
  now = end;
}

bool SlotHarness::RunUntilSession(std::int64_t ms) {
  const std::int64_t end = now + ms;
  while (!sessionRunning && now < end) RunFor(std::min<std::int64_t>(10, end - now));
  return sessionRunning;
}

void SlotHarness::EndSession(SessionOutcome outcome, SessionStep step, long firstDifference,
                             const std::string &error) {
  ASSERT_TRUE(sessionRunning);
  // Cleared before the machine hears of it, because Carry may start the next session at once and
  // expects none running.
  sessionRunning = false;
  SlotMachine::SessionResult result;
  result.outcome = outcome;
  result.step = step;
  result.firstDifference = firstDifference;
  result.error = error;
  result.progress.requests = 10;
  result.progress.timeouts = 1;
  machine->OnSessionFinished(result, now);
  Carry();
}

void SlotHarness::BootCheck(bool ok, const std::string &error) {
  ASSERT_TRUE(bootCheckRunning);
  bootCheckRunning = false;
  machine->OnBootCheck(ok, ok ? std::optional<std::string>("app 2.1") : std::nullopt, error, now);
  Carry();
}

std::vector<SessionJob> SlotHarness::Jobs() const {
  std::vector<SessionJob> jobs;
  for (const SlotAction &action : actions) {
    if (action.kind == SlotAction::Kind::StartSession) jobs.push_back(action.session->job);
  }
  return jobs;
}

std::size_t SlotHarness::Count(SlotAction::Kind kind) const {
  std::size_t n = 0;
  for (const SlotAction &action : actions) n += action.kind == kind;
  return n;
}

}  // namespace pelk::station
