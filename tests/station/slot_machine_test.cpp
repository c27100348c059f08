#include "slot_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "slot_harness.h"
#include "station_rules.h"

namespace pelk::station {
namespace {

// The first byte 02 marks a locally administered address, so neither MAC can be one that a vendor
// assigned.
const std::string kMacA = "02:00:00:00:00:0a";
const std::string kMacB = "02:00:00:00:00:0b";

using Kind = SlotAction::Kind;

// Adds the sequences that several tests share: a full pass, a unit lost during its session, and
// the look back at the last action of a kind.
class Slot : public SlotHarness {
 protected:
  // A unit that needs the image: its check differs at the first block.
  void FlashToPass() {
    // An ASSERT inside a helper returns from the helper only. The calling test runs on, so after a
    // failure here its later checks may fail too and the first message is the one to read.
    ASSERT_TRUE(RunUntilSession(5000));
    EndSession(SessionOutcome::Failed, SessionStep::Verify, 0, "verify: 0000 differs");
    // No RunFor stands between the check's end and this line: the flash has to follow from the
    // check's result itself, not from a later round of probes. Without it the next EndSession
    // would have no session to end.
    ASSERT_TRUE(sessionRunning) << "no flash after a differing check";
    EndSession(SessionOutcome::Succeeded, SessionStep::Done);
    BootCheck(true);
  }

  // The unit falls silent during its session, which then fails at step.
  void FallSilentAndFail(SessionStep step, const std::string &error) {
    // The silence is run before the failure is reported, so the machine already knows the unit as
    // silent when it decides. That leads to a power cycle or to the unit's end, whereas a unit
    // that still answers after a failure is simply tried again.
    units.clear();
    RunFor(4000);
    EndSession(SessionOutcome::Failed, step, -1, error);
  }

  // Call it before Begin. With both commands set, a unit that falls silent gets a power cycle,
  // which shows as two RunPower actions.
  void WithPowerCommands() {
    settings.slot.powerOff = "relay off";
    settings.slot.powerOn = "relay on";
  }

  // Searches from the newest action back and gives null when there is none of that kind, hence the
  // ASSERT_NE before most uses. The result points into actions itself, so read it before running
  // the machine on, and never keep it across a Reset.
  const SlotAction *Last(Kind kind) const {
    for (auto it = actions.rbegin(); it != actions.rend(); ++it) {
      if (it->kind == kind) return &*it;
    }
    return nullptr;
  }
};

TEST_F(Slot, AUnitThatNeedsTheImagePassesAfterItsBootCheck) {
  units = {kMacA};
  Begin();
  EXPECT_EQ(machine->View().instruction, "insert unit");
  FlashToPass();
  EXPECT_EQ(Jobs(), (std::vector<SessionJob>{SessionJob::Verify, SessionJob::Flash}));
  // The check stops at the difference in the boot-loader, where the flash
  // takes the unit over without a restart.
  std::vector<std::pair<bool, bool>> handOver;
  for (const SlotAction &action : actions) {
    if (action.kind == SlotAction::Kind::StartSession)
      handOver.emplace_back(action.session->stayOnDifference, action.session->inBootloader);
  }
  EXPECT_EQ(handOver, (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}}));
  // The unit's start went on record before the flash's session (its erase).
  std::vector<SlotAction::Kind> order;
  for (const SlotAction &action : actions) {
    if (action.kind == SlotAction::Kind::StartSession || action.kind == SlotAction::Kind::WriteStart ||
        action.kind == SlotAction::Kind::WriteRecord)
      order.push_back(action.kind);
  }
  using K = SlotAction::Kind;
  EXPECT_EQ(order, (std::vector<K>{K::StartSession, K::WriteStart, K::StartSession, K::WriteRecord}));
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].unit.slot, settings.slot.name);
  EXPECT_EQ(starts[0].unit.mac, kMacA);
  EXPECT_EQ(starts[0].attempt, 1);
  EXPECT_EQ(starts[0].run.image.contentSha256, image->contentSha256);
  EXPECT_EQ(starts[0].run.configSha256, "c0");
  ASSERT_EQ(records.size(), 1u);
  const UnitRecord &r = records[0];
  EXPECT_EQ(r.result, UnitResult::Pass);
  EXPECT_EQ(r.step, "boot");
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.unit.mac, kMacA);
  EXPECT_EQ(r.unit.macSource, "arp");
  EXPECT_EQ(r.attempt, 1);
  EXPECT_EQ(r.requests, 20u);  // both sessions of the attempt
  EXPECT_EQ(r.run.image.name, "app.hex");
  EXPECT_EQ(r.run.image.size, 8u);
  EXPECT_EQ(r.run.image.sha256, "f1");
  EXPECT_EQ(r.run.image.contentSha256, image->contentSha256);
  EXPECT_FALSE(r.run.image.pinned);
  EXPECT_FALSE(r.backup);
  EXPECT_EQ(r.run.configSha256, "c0");
  ASSERT_TRUE(r.runningVersion.has_value());
  EXPECT_EQ(*r.runningVersion, "app 2.1");
  EXPECT_TRUE(unitDone[0]);
  EXPECT_EQ(machine->View().instruction, "pass: remove");
  // Left in the fixture, it is not flashed again.
  RunFor(60000);
  EXPECT_EQ(Jobs().size(), 2u);
  EXPECT_EQ(State(), SlotState::Pass);
}

TEST_F(Slot, AUnitThatHoldsTheImageIsSkippedNotErasedOnceItStarts) {
  units = {kMacA};
  Begin();
  ASSERT_TRUE(RunUntilSession(5000));
  EndSession(SessionOutcome::Succeeded, SessionStep::Done);
  EXPECT_EQ(Jobs(), std::vector<SessionJob>{SessionJob::Verify});
  EXPECT_TRUE(records.empty()) << "verified bytes alone are no skip";
  EXPECT_EQ(machine->View().step, "boot check");
  BootCheck(true);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].result, UnitResult::Skipped);
  EXPECT_EQ(records[0].step, "check");
  EXPECT_EQ(records[0].runningVersion, std::optional<std::string>("app 2.1"));
  EXPECT_EQ(machine->View().instruction, "already programmed");
  RunFor(60000);
  EXPECT_EQ(Jobs().size(), 1u);
}

// Verified bytes and a passed boot check end a cycle well, whichever
// session verified them; anything else is a fail. A reject holds the
// image: put back into a fixture it fails again, never "skipped".
TEST_F(Slot, OnlyVerifiedBytesAndAStartedApplicationEndACycleWell) {
  const struct {
    const char *what;
    bool backups;
    bool holdsImage;
    bool starts;
    UnitResult result;
  } cases[] = {
      {"holds the image and starts", false, true, true, UnitResult::Skipped},
      {"holds the image, does not start", false, true, false, UnitResult::Fail},
      {"backed up, holds the image and starts", true, true, true, UnitResult::Skipped},
      {"backed up, holds the image, does not start", true, true, false, UnitResult::Fail},
      {"flashed and starts", false, false, true, UnitResult::Pass},
      {"flashed, does not start", false, false, false, UnitResult::Fail},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    settings.backups = c.backups;
    settings.attemptsPerMac = 1;
    units = {kMacA};
    Begin();
    ASSERT_TRUE(RunUntilSession(5000));
    SlotMachine::SessionResult check;
    check.outcome = c.holdsImage || c.backups ? SessionOutcome::Succeeded : SessionOutcome::Failed;
    check.step = c.holdsImage || c.backups ? SessionStep::Done : SessionStep::Verify;
    check.firstDifference = c.holdsImage ? -1 : 0;
    if (c.backups) check.readBack = image->content;
    sessionRunning = false;
    machine->OnSessionFinished(check, now);
    Carry();
    if (!c.holdsImage) EndSession(SessionOutcome::Succeeded, SessionStep::Done);
    ASSERT_TRUE(bootCheckRunning);
    BootCheck(c.starts, c.starts ? "" : "the boot-loader still answers 'Q' on port 3000 after 20000 ms");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].result, c.result);
    EXPECT_EQ(records[0].step, c.result == UnitResult::Skipped ? "check" : "boot");
  }
}

TEST_F(Slot, ARejectPutBackFailsAgain) {
  units = {kMacA};
  Begin();
  // Flashed, never starts: both attempts fail at boot, and it is latched.
  ASSERT_TRUE(RunUntilSession(5000));
  EndSession(SessionOutcome::Failed, SessionStep::Verify, 0);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    if (attempt == 2) {
      ASSERT_TRUE(sessionRunning);
    }
    EndSession(SessionOutcome::Succeeded, SessionStep::Done);
    BootCheck(false, "the application did not answer ICMP echo within 20000 ms");
  }
  EXPECT_EQ(State(), SlotState::Fail);
  machine->ReleaseFail(now);
  units.clear();  // to the reject bin ...
  RunFor(5000);
  units = {kMacA};  // ... and back into a fixture: its check finds the image
  ASSERT_TRUE(RunUntilSession(5000));
  EndSession(SessionOutcome::Succeeded, SessionStep::Done);
  BootCheck(false, "the application did not answer ICMP echo within 20000 ms");
  ASSERT_TRUE(sessionRunning) << "the retry flashes";
  EndSession(SessionOutcome::Succeeded, SessionStep::Done);
  BootCheck(false, "the application did not answer ICMP echo within 20000 ms");
  EXPECT_EQ(State(), SlotState::Fail);
  ASSERT_EQ(records.size(), 4u);
  for (const UnitRecord &record : records) EXPECT_EQ(record.result, UnitResult::Fail);
}

TEST_F(Slot, ACheckThatCannotReachTheUnitIsAFailNotAFlash) {
  units = {kMacA};
  // One attempt makes this fail the final one; with more, the slot would try again instead of
  // showing Fail.
  settings.attemptsPerMac = 1;
  Begin();
  ASSERT_TRUE(RunUntilSession(5000));
  // Step and block both differ from a found difference. Verify at block 0 says that the content is
  // wrong and calls for the flash; Reboot with -1 says nothing about the content, so erasing on it
  // would be a guess.
  EndSession(SessionOutcome::Failed, SessionStep::Reboot, -1, "no answer from the boot-loader");
  EXPECT_EQ(Jobs(), std::vector<SessionJob>{SessionJob::Verify});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].step, "reboot");
  EXPECT_EQ(State(), SlotState::Fail);
}

TEST_F(Slot, WithBackupsTheReadBackDecides) {
  settings.backups = true;
  units = {kMacA};
  struct Case {
    std::vector<unsigned char> readBack;
    bool skipped;
  };
  // The read-back stops at the first erased block; past it the unit is erased.
  const Case cases[] = {{{1, 2, 3, 4, 0xFF, 0xFF, 7, 8}, true},
                        {{1, 2, 3, 4, 0xFF, 0xFF, 7, 8, 9, 9}, true},
                        {{1, 2, 3, 4}, false},
                        {{}, false},
                        {{1, 2, 3, 4, 0xFF, 0xFF, 7, 9}, false}};
  for (const Case &c : cases) {
    Reset();
    units = {kMacA};
    Begin();
    ASSERT_TRUE(RunUntilSession(5000));
    SlotMachine::SessionResult result;
    result.outcome = SessionOutcome::Succeeded;
    result.readBack = c.readBack;
    result.backupPath = "backups/unit.hex";
    result.backupSha256 = "b5";
    sessionRunning = false;
    machine->OnSessionFinished(result, now);
    Carry();
    EXPECT_EQ(Jobs().front(), SessionJob::Backup);
    EXPECT_EQ(Jobs().size(), c.skipped ? 1u : 2u) << c.readBack.size();
    if (!c.skipped) {
      EXPECT_FALSE(Last(Kind::StartSession)->session->readBack) << "the backup was already taken";
      EndSession(SessionOutcome::Succeeded, SessionStep::Done);
    }
    BootCheck(true);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].result, c.skipped ? UnitResult::Skipped : UnitResult::Pass);
    ASSERT_TRUE(records[0].backup);
    EXPECT_EQ(records[0].backup->path, "backups/unit.hex");
    EXPECT_EQ(records[0].backup->sha256, "b5");
  }
}

// With no check there is nothing that could end in Skipped: a unit that already holds the image is
// written again.
TEST_F(Slot, ReflashSkipsTheCheck) {
  settings.reflash = true;
  units = {kMacA};
  Begin();
  ASSERT_TRUE(RunUntilSession(5000));
  EXPECT_EQ(Jobs(), std::vector<SessionJob>{SessionJob::Flash});
}

// Contacts that bounce: answers (x) and silences (.) probe by probe. A unit
// is present after 3 answers within 600 ms, with no silence between them.
TEST_F(Slot, BouncingContactsAreDebounced) {
  // In "xx.xx.xxx" four answers have come by probe 4, but the silence at probe 2 voided the first
  // two. The silence at 5 voids the next two, so only 6, 7 and 8 make three in a row and the check
  // starts at 8. In "x.x.x.x.x.x" no run is longer than one, so it never starts.
  const struct {
    const char *pattern;
    int startsAtProbe;  // 0-based probe whose answer starts the check; -1 none
  } cases[] = {
      {"xxx", 2}, {"x.x.x.x.x.x", -1}, {"xx.xx.xxx", 8}, {"xx.x.xx.xxx......", 10}, {"...xxx", 5},
  };
  for (const auto &c : cases) {
    Reset();
    const std::string pattern = c.pattern;
    const auto answering = [&](std::size_t probe) {
      return pattern[probe] == 'x' ? std::vector<std::string>{kMacA} : std::vector<std::string>{};
    };
    units = answering(0);
    Begin();
    // Begin may already have acted on probe 0, so the loop counts from probe 1.
    int started = sessionRunning ? 0 : -1;
    for (std::size_t probe = 1; probe < pattern.size() && started < 0; ++probe) {
      units = answering(probe);
      // The answers for this probe are chosen above, before the clock moves, or the probe would be
      // answered with the previous ones. The floor of 1 ms keeps time moving when the next wake is
      // already due.
      RunFor(std::max<std::int64_t>(1, machine->NextWakeMs() - now));  // up to the next probe
      if (sessionRunning) started = static_cast<int>(probe);
    }
    EXPECT_EQ(started, c.startsAtProbe) << c.pattern;
  }
}

// The MAC comes from a fresh reply to our own probe: an answer to an older
// probe (a reply still on its way from the unit that left, or a MAC the
// system's table still holds) never names the new unit, nor does an echo.
TEST_F(Slot, TheMacComesFromAFreshProbeReplyOnly) {
  units = {kMacB};
  Begin();
  RunFor(200);
  const int latest = Last(Kind::Probe)->probe;
  // An older probe's reply: not a duplicate either.
  machine->OnPresenceAnswer(AnswerOf(kMacA, latest - 1), now);
  ProbeAnswer echo = AnswerOf(kMacA, latest);
  echo.answer.method = PresenceMethod::IcmpEcho;  // a MAC beside an echo is not taken
  machine->OnPresenceAnswer(echo, now);
  Carry();
  EXPECT_EQ(Count(Kind::Halt), 0u);
  FlashToPass();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].unit.mac, kMacB);
  EXPECT_EQ(records[0].unit.macSource, "arp");
}

TEST_F(Slot, AnEchoOnlyPresenceHasNoMac) {
  units = {kMacA};
  method = PresenceMethod::IcmpEcho;
  Begin();
  FlashToPass();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(records[0].unit.mac);
  EXPECT_EQ(records[0].unit.macSource, "none");
}

TEST_F(Slot, ARoutedUnitHasNoMac) {
  units = {kMacA};  // the router's, by proxy ARP
  routed = true;
  Begin();
  FlashToPass();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(records[0].unit.mac);
  EXPECT_EQ(records[0].unit.macSource, "none");
}

TEST_F(Slot, TwoMacsAnsweringOneProbeHaltTheSlot) {
  units = {kMacA, kMacB};
  Begin();
  RunFor(5000);
  EXPECT_FALSE(sessionRunning);
  ASSERT_EQ(Count(Kind::Halt), 1u) << "asked once; the station core keeps the halt";
  EXPECT_EQ(Last(Kind::Halt)->text, "duplicate address: " + kMacA + " and " + kMacB + " answer 192.168.15.20");
  // Only the core's release resumes it, even with one unit left.
  units = {kMacA};
  RunFor(5000);
  EXPECT_FALSE(sessionRunning);
  machine->Hold(false);
  EXPECT_TRUE(RunUntilSession(2000));
}

// What counts is how many different MACs answer, not how many replies come.
TEST_F(Slot, ADuplicatedReplyFromOneMacIsNoDuplicateAddress) {
  units = {kMacA, kMacA};
  Begin();
  EXPECT_TRUE(RunUntilSession(2000));
  EXPECT_EQ(Count(Kind::Halt), 0u);
}

TEST_F(Slot, ASecondMacDuringTheWriteStopsTheSessionAndRecordsIt) {
  units = {kMacA};
  Begin();
  ASSERT_TRUE(RunUntilSession(5000));
  EndSession(SessionOutcome::Failed, SessionStep::Verify, 0);
  machine->OnSessionProgress(SessionStep::Write, SessionProgress());
  units = {kMacA, kMacB};
  RunFor(200);
  ASSERT_NE(Last(Kind::StopSession), nullptr);
  EXPECT_FALSE(Last(Kind::StopSession)->restart);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].result, UnitResult::Fail);
  EXPECT_TRUE(unitDone[0]);
  EXPECT_EQ(State(), SlotState::Fail) << "latched, and the slot asked to halt";
  EXPECT_EQ(Count(Kind::Halt), 1u);
}

// After 'E' the unit restarts and is silent for a while: longer than the
// leave time here. It comes back as the same unit: one record, no new check.
TEST_F(Slot, TheRebootGapAfterTheRestartIsNotANewUnit) {
  units = {kMacA};
  Begin();
  ASSERT_TRUE(RunUntilSession(5000));
  EndSession(SessionOutcome::Failed, SessionStep::Verify, 0);
  EndSession(SessionOutcome::Succeeded, SessionStep::Done);
  units.clear();
  RunFor(5000);
  // The boot check is still open, so 5 s of silence count as the restart and not as a removal.
  EXPECT_EQ(State(), SlotState::Working);
  units = {kMacA};
  RunFor(1000);
  BootCheck(true);
  RunFor(30000);
  EXPECT_EQ(Jobs().size(), 2u);
  EXPECT_EQ(records.size(), 1u);
  EXPECT_EQ(State(), SlotState::Pass);
  // Taken out: silent for the leave time.
  units.clear();
  // Brackets the leave time: 400 ms short of it the pass still shows, and 200 ms past it (-400 +
  // 600) the slot is empty.
  RunFor(settings.presence.leaveSilenceMs - 400);
  EXPECT_EQ(State(), SlotState::Pass);
  RunFor(600);
  EXPECT_EQ(State(), SlotState::Empty);
}

TEST_F(Slot, ASkippedUnitRestartingIsNotTakenAgain) {
  units = {kMacA};
  Begin();
  ASSERT_TRUE(RunUntilSession(5000));
  units.clear();  // restarting after the check's 'E'
  EndSession(SessionOutcome::Succeeded, SessionStep::Done);
  RunFor(8000);
  units = {kMacA};
  RunFor(1000);
  BootCheck(true);
  RunFor(30000);
  EXPECT_EQ(Jobs().size(), 1u);
  EXPECT_EQ(State(), SlotState::Skipped);
}

TEST_F(Slot, AQuickSwapIsSeenByTheNewMac) {
  units = {kMacA};
  Begin();
  FlashToPass();
  RunFor(400);
  units = {kMacB};  // swapped within one probe, no silence at all
  RunFor(200);
  EXPECT_EQ(State(), SlotState::Empty);
  FlashToPass();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].unit.mac, kMacB);
  EXPECT_EQ(records[1].attempt, 1);
  EXPECT_EQ(Count(Kind::Warn), 0u);
}

TEST_F(Slot, SuccessiveUnitsWithOneMacAreWarnedOf) {
  units = {kMacA};
  Begin();
  FlashToPass();
  units.clear();
  // Past the leave time the slot is empty, so the next answers are a new unit even with the old
  // MAC. That is what separates this case from a restart.
  RunFor(settings.presence.leaveSilenceMs + 400);
  EXPECT_EQ(State(), SlotState::Empty);
  units = {kMacA};
  FlashToPass();
  ASSERT_NE(Last(Kind::Warn), nullptr);
  EXPECT_EQ(Last(Kind::Warn)->text, "slot A: the unit shows the same MAC as the one before: " + kMacA);
  // The warning does not hold up the work: the second unit is flashed and recorded like the first.
  EXPECT_EQ(records.size(), 2u);
}

// Pulled in the middle of its write: the session fails for want of replies
// and the unit is silent. Without power commands that is the unit's end.
TEST_F(Slot, RemovalMidWriteIsALatchedFail) {
  units = {kMacA};
  Begin();
  ASSERT_TRUE(RunUntilSession(5000));
  EndSession(SessionOutcome::Failed, SessionStep::Verify, 0);
  machine->OnSessionProgress(SessionStep::Write, SessionProgress());
  FallSilentAndFail(SessionStep::Write, "write: no reply");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].result, UnitResult::Fail);
  EXPECT_EQ(records[0].step, "write");
  EXPECT_TRUE(unitDone[0]);
  EXPECT_EQ(machine->View().instruction, "FAIL: to reject bin");
  // The next unit waits for the acknowledgement.
  units = {kMacB};
  RunFor(60000);
  EXPECT_EQ(Jobs().size(), 2u);
  EXPECT_EQ(State(), SlotState::Fail);
  machine->ReleaseFail(now);
  EXPECT_TRUE(RunUntilSession(2000));
}

TEST_F(Slot, ASilentUnitGetsOnePowerCycle) {
  WithPowerCommands();
  units = {kMacA};
  Begin();
  ASSERT_TRUE(RunUntilSession(5000));
  FallSilentAndFail(SessionStep::Reboot, "no answer from the boot-loader");
  ASSERT_EQ(Count(Kind::RunPower), 2u);
  // The first attempt is on record but not the unit's last, since the power cycle opens a second
  // one.
  EXPECT_FALSE(unitDone[0]);
  EXPECT_EQ(machine->View().step, "power");
  // It comes back after the cycle: the second attempt.
  units = {kMacA};
  ASSERT_TRUE(RunUntilSession(2000));
  FallSilentAndFail(SessionStep::Reboot, "no answer from the boot-loader");
  EXPECT_EQ(Count(Kind::RunPower), 2u) << "only one power cycle per unit";
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].attempt, 2);
  EXPECT_TRUE(unitDone[1]);
  EXPECT_EQ(State(), SlotState::Fail);
}

TEST_F(Slot, AUnitThatDoesNotReturnAfterThePowerCycleFails) {
  WithPowerCommands();
  units = {kMacA};
  Begin();
  ASSERT_TRUE(RunUntilSession(5000));
  FallSilentAndFail(SessionStep::Write, "write: no reply");
  // The wait for the unit's return has to be over one second past the boot check's time limit.
  RunFor(settings.bootCheck.timeLimitMs + 1000);
  ASSERT_EQ(records.size(), 2u);
  // The failed wait is an attempt of its own, with step "power" and number 2, though no session
  // ran in it.
  EXPECT_EQ(records[1].step, "power");
  EXPECT_EQ(records[1].error, std::optional<std::string>("no answer after the power cycle"));
  EXPECT_EQ(records[1].attempt, 2);
  EXPECT_TRUE(unitDone[1]);
  EXPECT_EQ(State(), SlotState::Fail);
}

TEST_F(Slot, FailsAreRetriedUpToTheCapThenLatched) {
  units = {kMacA};
  Begin();
  for (int attempt = 1; attempt <= 2; ++attempt) {
    ASSERT_TRUE(RunUntilSession(5000)) << attempt;
    if (attempt == 1) EndSession(SessionOutcome::Failed, SessionStep::Verify, 0);
    EndSession(SessionOutcome::Succeeded, SessionStep::Done);
    BootCheck(false, "no echo within 20 s");
  }
  RunFor(60000);
  // The retry flashes again: the unit holds the image by then, and a check
  // would record a unit whose application never starts as skipped.
  EXPECT_EQ(Jobs(), (std::vector<SessionJob>{SessionJob::Verify, SessionJob::Flash, SessionJob::Flash}));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].attempt, 1);
  EXPECT_EQ(records[1].attempt, 2);
  EXPECT_EQ(records[1].step, "boot");
  EXPECT_EQ(unitDone, (std::vector<bool>{false, true}));
  EXPECT_EQ(State(), SlotState::Fail);
  // Acknowledged but left in place, the failed unit is not taken again.
  machine->ReleaseFail(now);
  EXPECT_EQ(State(), SlotState::Empty);
  RunFor(60000);
  EXPECT_EQ(Jobs().size(), 3u);
  units = {kMacB};
  EXPECT_TRUE(RunUntilSession(2000));
}

// No record, no flash. The station halts on the log's failure (its core
// holds every slot); the machine only lets go of the unit: a start that
// cannot be written sends nothing to erase, a unit record that cannot be is
// not shown passed, and either unit is taken afresh once the hold ends.
TEST_F(Slot, ARecordThatCannotBeWrittenLetsGoOfItsUnit) {
  units = {kMacA};
  recordsFail = true;
  Begin();
  ASSERT_TRUE(RunUntilSession(5000));
  EndSession(SessionOutcome::Failed, SessionStep::Verify, 0, "verify: 0000 differs");
  EXPECT_FALSE(sessionRunning) << "flashed without its start on record";
  EXPECT_EQ(Jobs(), std::vector<SessionJob>{SessionJob::Verify});
  EXPECT_EQ(State(), SlotState::Empty);
  EXPECT_EQ(Count(Kind::Halt), 0u) << "the log's failure is the station's halt";

  Reset();
  recordsFail = false;
  units = {kMacA};
  Begin();
  ASSERT_TRUE(RunUntilSession(5000));
  EndSession(SessionOutcome::Failed, SessionStep::Verify, 0, "verify: 0000 differs");
  EndSession(SessionOutcome::Succeeded, SessionStep::Done);
  recordsFail = true;
  BootCheck(true);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(State(), SlotState::Empty) << "a pass not on record is not shown";
  machine->Hold(true);
  RunFor(60000);
  EXPECT_EQ(Jobs().size(), 2u);
  recordsFail = false;
  machine->Hold(false);
  ASSERT_TRUE(RunUntilSession(2000));
  EXPECT_EQ(Jobs().back(), SessionJob::Verify);
}

TEST_F(Slot, AHoldWaitsForTheUnitInProgressAndMakesNoRetry) {
  units = {kMacA};
  Begin();
  ASSERT_TRUE(RunUntilSession(5000));
  machine->Hold(true);
  EXPECT_EQ(State(), SlotState::Working);
  EndSession(SessionOutcome::Failed, SessionStep::Verify, 0);
  EndSession(SessionOutcome::Failed, SessionStep::Write, -1, "write: no reply");
  ASSERT_EQ(records.size(), 1u) << "no retry under a halt";
  EXPECT_TRUE(unitDone[0]);
  EXPECT_EQ(State(), SlotState::Fail);
  machine->ReleaseFail(now);
  units = {kMacB};
  RunFor(5000);
  EXPECT_FALSE(sessionRunning) << "still held";
  machine->Hold(false);
  EXPECT_TRUE(RunUntilSession(2000));
}

TEST_F(Slot, AHoldKeepsAPassedUnitShown) {
  units = {kMacA};
  Begin();
  FlashToPass();
  machine->Hold(true);
  RunFor(1000);
  EXPECT_EQ(State(), SlotState::Pass);
  machine->Hold(false);
  RunFor(30000);
  EXPECT_EQ(State(), SlotState::Pass);
  EXPECT_EQ(records.size(), 1u);
}

TEST_F(Slot, AbortRecordsTheUnitInterrupted) {
  const struct {
    SessionStep step;
    bool restart;
    const char *error;
  } cases[] = {
      {SessionStep::Programming, true, "interrupted before the erase"},
      {SessionStep::Write, false, "interrupted after the erase"},
  };
  for (const auto &c : cases) {
    Reset();
    units = {kMacA};
    Begin();
    ASSERT_TRUE(RunUntilSession(5000));
    EndSession(SessionOutcome::Failed, SessionStep::Verify, 0);
    machine->OnSessionProgress(c.step, SessionProgress());
    machine->Abort(now);
    Carry();
    ASSERT_NE(Last(Kind::StopSession), nullptr);
    EXPECT_EQ(Last(Kind::StopSession)->restart, c.restart);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].step, "interrupted");
    EXPECT_EQ(records[0].result, UnitResult::Aborted) << "the operator's, not the unit's";
    EXPECT_EQ(records[0].error, std::optional<std::string>(c.error));
    EXPECT_TRUE(machine->Finished());
    EXPECT_EQ(State(), SlotState::Fail);
  }
}

TEST_F(Slot, DrainFinishesTheUnitAndStartsNone) {
  units = {kMacA};
  Begin();
  ASSERT_TRUE(RunUntilSession(5000));
  machine->Drain(now);
  EXPECT_FALSE(machine->Finished());
  // Draining bars new units, not new sessions: the flash that follows this check still starts and
  // runs to its boot check.
  EndSession(SessionOutcome::Failed, SessionStep::Verify, 0);
  EndSession(SessionOutcome::Succeeded, SessionStep::Done);
  BootCheck(true);
  EXPECT_EQ(records.size(), 1u);
  EXPECT_TRUE(machine->Finished());
  EXPECT_EQ(State(), SlotState::Pass);
  units = {kMacB};
  RunFor(10000);
  EXPECT_EQ(Jobs().size(), 2u);
}

TEST_F(Slot, OnceEndsAfterTheFirstUnitOrAbsent) {
  settings.once = true;
  settings.onceWaitMs = 5000;
  Begin();
  // Exactly onceWaitMs with nobody answering: the wait ends at the limit, and since there was no
  // unit there is no record.
  RunFor(5000);
  EXPECT_TRUE(machine->Finished());
  EXPECT_EQ(State(), SlotState::Absent);
  EXPECT_EQ(records.size(), 0u);

  Reset();
  units = {kMacA};
  Begin();
  ASSERT_TRUE(RunUntilSession(5000));
  EndSession(SessionOutcome::Failed, SessionStep::Verify, 0);
  // The unit answers and would have a second attempt in normal running; once makes the first
  // result final.
  EndSession(SessionOutcome::Failed, SessionStep::Write, -1, "write: no reply");
  EXPECT_TRUE(machine->Finished()) << "no retry and no latch in --once";
  EXPECT_EQ(State(), SlotState::Fail);
  EXPECT_TRUE(unitDone.at(0));
}

TEST_F(Slot, TheViewFollowsTheWork) {
  units = {kMacA};
  Begin();
  ASSERT_TRUE(RunUntilSession(5000));
  SessionProgress progress;
  progress.done = 512;
  progress.total = 2048;
  machine->OnSessionProgress(SessionStep::Verify, progress);
  const SlotView view = machine->View();
  EXPECT_EQ(view.instruction, "do not remove");
  EXPECT_EQ(view.mac, kMacA);
  EXPECT_EQ(view.step, "verify");
  EXPECT_EQ(view.done, 512u);
  EXPECT_EQ(view.total, 2048u);
  EXPECT_EQ(view.attempt, 1);
  machine->SetSerial("SN-0042", now);
  EXPECT_EQ(machine->View().serial, "SN-0042");
  EndSession(SessionOutcome::Failed, SessionStep::Verify, 0);
  EndSession(SessionOutcome::Succeeded, SessionStep::Done);
  EXPECT_EQ(machine->View().step, "boot check");
  BootCheck(true);
  EXPECT_EQ(records.at(0).unit.serial, "SN-0042");
  EXPECT_EQ(machine->View().serial, "SN-0042") << "the result shows its unit's serial";
}

TEST_F(Slot, ASerialScannedBetweenUnitsIsTheNextUnits) {
  units = {kMacA};
  Begin();
  FlashToPass();
  machine->SetSerial("SN-0043", now);  // the pass still shows; the next unit is in hand
  EXPECT_EQ(State(), SlotState::Pass);
  EXPECT_EQ(machine->View().serial, "");
  EXPECT_EQ(machine->View().nextSerial, "SN-0043");
  units = {kMacB};
  ASSERT_TRUE(RunUntilSession(2000));
  EXPECT_EQ(machine->View().serial, "SN-0043");
  EXPECT_EQ(machine->View().nextSerial, "");
  FlashToPass();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_FALSE(records[0].unit.serial);
  EXPECT_EQ(records[1].unit.serial, "SN-0043");
}

// A pass shows until its unit leaves. A unit that no MAC tells from the
// last one, swapped in within the silence time, is checked as a new unit and
// never shown as the last one's pass; an answer or two lost is no swap.
TEST_F(Slot, AUnitSwappedInWithinTheSilenceTimeIsCheckedNotShownPassed) {
  const struct {
    const char *what;
    PresenceMethod method;
    int silentProbes;  // unanswered probes between the units
    bool linkDrops;
    bool newUnit;
  } cases[] = {
      {"same MAC after a break", PresenceMethod::Arp, SlotMachine::kBreakProbes, false, true},
      {"same MAC, the link went down", PresenceMethod::Arp, 1, true, true},
      {"ICMP echo after a break", PresenceMethod::IcmpEcho, SlotMachine::kBreakProbes, false, true},
      {"the boot-loader's 'Q' answers", PresenceMethod::BootloaderQuery, 1, false, true},
      {"same MAC, answers lost", PresenceMethod::Arp, SlotMachine::kBreakProbes - 1, false, false},
      {"ICMP echo, answers lost", PresenceMethod::IcmpEcho, SlotMachine::kBreakProbes - 1, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    method = c.method;
    units = {kMacA};
    Begin();
    FlashToPass();
    // The passed unit's application answers ARP and echo, never 'Q'.
    if (c.method == PresenceMethod::BootloaderQuery) units.clear();
    RunFor(1000);
    RunFor(machine->NextWakeMs() - now);  // to a probe
    ASSERT_EQ(State(), SlotState::Pass);
    units.clear();
    if (c.linkDrops) {
      machine->OnCarrier(false, now);
      EXPECT_EQ(State(), SlotState::Empty) << "link down is a removal at once";
    }
    RunFor(c.silentProbes * settings.presence.probeIntervalMs);
    if (c.linkDrops) machine->OnCarrier(true, now);
    units = {kMacA};
    RunFor(settings.presence.probeIntervalMs);
    if (c.newUnit) {
      EXPECT_NE(State(), SlotState::Pass);
    }
    RunFor(1000);
    EXPECT_EQ(Jobs().size(), c.newUnit ? 3u : 2u);
    EXPECT_EQ(State(), c.newUnit ? SlotState::Working : SlotState::Pass);
  }
}

TEST_F(Slot, AUnitThatLeftDuringAHaltShowsNoResultAfterIt) {
  units = {kMacA};
  Begin();
  FlashToPass();
  machine->Hold(true);
  machine->OnCarrier(false, now);
  machine->OnCarrier(true, now);
  machine->Hold(false);
  EXPECT_EQ(State(), SlotState::Empty);
  EXPECT_EQ(machine->View().mac, "");
}

// An acknowledged reject left in place is not taken again, until a break
// says another unit may have taken its place under the same MAC.
TEST_F(Slot, ABlankUnitUnderTheRejectsMacIsTaken) {
  units = {kMacA};
  settings.attemptsPerMac = 1;
  Begin();
  ASSERT_TRUE(RunUntilSession(5000));
  EndSession(SessionOutcome::Failed, SessionStep::Write, -1, "write: no reply");
  machine->ReleaseFail(now);
  RunFor(5000);
  EXPECT_EQ(Jobs().size(), 1u);
  units.clear();
  RunFor(SlotMachine::kBreakProbes * settings.presence.probeIntervalMs + 100);
  units = {kMacA};
  EXPECT_TRUE(RunUntilSession(2000));
}

TEST_F(Slot, WithRequireSerialNothingIsSentUntilTheSerialIsIn) {
  settings.requireSerial = true;
  units = {kMacA};
  Begin();
  RunFor(5000);
  EXPECT_TRUE(Jobs().empty());
  EXPECT_EQ(State(), SlotState::Working);
  EXPECT_EQ(machine->View().instruction, "scan serial number");
  EXPECT_EQ(machine->View().step, "serial");
  machine->SetSerial("SN-7", now);
  Carry();
  FlashToPass();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].unit.serial, "SN-7");
  // Scanned ahead, the next unit's serial starts it at once.
  machine->SetSerial("SN-8", now);
  units = {kMacB};
  ASSERT_TRUE(RunUntilSession(2000));
  FlashToPass();
  EXPECT_EQ(records.at(1).unit.serial, "SN-8");
  // A unit that leaves while it waits leaves an empty slot, and no record.
  units = {"02:00:00:00:00:0c"};
  RunFor(1000);
  EXPECT_EQ(machine->View().step, "serial");
  units.clear();
  RunFor(settings.presence.leaveSilenceMs + 400);
  EXPECT_EQ(State(), SlotState::Empty);
  EXPECT_EQ(records.size(), 2u);
}

TEST(SlotSettings, TakeTheStationsConfiguration) {
  StationConfig config;
  config.slots.resize(2);
  config.slots[1].name = "B";
  config.presence.answersNeeded = 5;
  config.bootCheck.snmp = true;
  config.reflash = true;
  config.backups = true;
  config.attemptsPerMac = 3;
  config.requireSerial = true;
  config.configSha256 = "c1";
  const SlotSettings settings = SlotSettingsOf(config, 1);
  EXPECT_TRUE(settings.requireSerial);
  EXPECT_EQ(settings.slot.name, "B");
  EXPECT_EQ(settings.presence.answersNeeded, 5);
  EXPECT_TRUE(settings.bootCheck.snmp);
  EXPECT_TRUE(settings.reflash);
  EXPECT_TRUE(settings.backups);
  EXPECT_EQ(settings.attemptsPerMac, 3);
  EXPECT_EQ(settings.configSha256, "c1");
}

}  // namespace
}  // namespace pelk::station
