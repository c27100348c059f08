// The station core on its own: its counts, stop rules, halts, latches and
// acknowledgements, fed records and commands as the engine feeds them.
#include "station_core.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelk::station {
namespace {

// One record to feed, kept short for the tables: {0, R::Fail} is a first and final attempt in slot
// 0, while {0, R::Fail, 1, false} is a failed attempt with a retry to come.
struct Unit {
  std::size_t slot;
  UnitResult result;
  int attempt = 1;
  bool final = true;
};

// The MAC ends in the slot number as a single digit, so slot 1 gives 02:00:00:00:00:01; the form
// holds for slots 0 to 9.
UnitRecord RecordOf(const Unit &unit) {
  UnitRecord record;
  record.result = unit.result;
  record.attempt = unit.attempt;
  record.finalAttempt = unit.final;
  record.unit.mac = "02:00:00:00:00:0" + std::to_string(unit.slot);
  return record;
}

// Empties the core's queue and returns the kinds in order, so a second call shows only what was
// queued since the first.
std::vector<CoreAction::Kind> Actions(StationCore &core) {
  std::vector<CoreAction::Kind> kinds;
  CoreAction action;
  while (core.PopAction(&action)) kinds.push_back(action.kind);
  return kinds;
}

// Rule 7: a unit counts once, by its final attempt; an abort is no unit's
// result. The stop rules (2 in a slot, 3 in the station) count alike.
TEST(StationCore, AUnitCountsOnceByItsFinalAttempt) {
  using R = UnitResult;
  // The yield is first passes over units flashed, in percent: a pass between two fails gives 1 of
  // 3, and a pass that needed a retry gives 0 of 1. Skips and aborts are not in the divisor, so an
  // abort alone leaves nothing to divide by and gives -1. slotHalts speaks of slot 0 alone, the
  // one the loop looks at.
  const struct {
    const char *what;
    std::vector<Unit> units;
    int passed, failed, skipped, aborted, firstPass;
    double yield;
    bool slotHalts, stationHalts;
  } cases[] = {
      {"a retry that passes", {{0, R::Fail, 1, false}, {0, R::Pass, 2}}, 1, 0, 0, 0, 0, 0, false, false},
      {"a retry that fails", {{0, R::Fail, 1, false}, {0, R::Fail, 2}}, 0, 1, 0, 0, 0, 0, false, false},
      {"two units failed in a slot", {{0, R::Fail, 1, false}, {0, R::Fail, 2}, {0, R::Fail, 1}}, 0, 2, 0, 0, 0, 0,
       true, false},
      {"a pass ends the row", {{0, R::Fail}, {0, R::Pass}, {0, R::Fail}}, 1, 2, 0, 0, 1, 100.0 / 3, false, false},
      {"a skip ends the row", {{0, R::Fail}, {0, R::Skipped}, {0, R::Fail}}, 0, 2, 1, 0, 0, 0, false, false},
      {"an abort neither counts nor ends a row", {{0, R::Fail}, {0, R::Aborted}, {0, R::Fail}}, 0, 2, 0, 1, 0, 0,
       true, false},
      {"an abort alone has no yield", {{0, R::Aborted}}, 0, 0, 0, 1, 0, -1, false, false},
      {"spread over slots", {{0, R::Fail}, {1, R::Fail}, {2, R::Fail}}, 0, 3, 0, 0, 0, 0, false, true},
      {"a pass elsewhere ends the station's row", {{0, R::Fail}, {1, R::Pass}, {1, R::Fail}, {2, R::Fail}}, 1, 3, 0,
       0, 1, 25, false, false},
  };
  for (const auto &c : cases) {
    // Each case needs a new core, as counts and rows carry over from record to record. In "two
    // units failed in a slot" the first record is not final and is passed over, the second makes
    // the slot's row 1 and the third 2, which meets the slot rule; the station's row is also 2,
    // one short of its 3.
    StationCore core(StopRules{2, 3}, 3, 0);
    for (const Unit &unit : c.units) core.OnUnitRecord(unit.slot, RecordOf(unit), 0);
    const StationCounts &counts = core.Counts();
    EXPECT_EQ(counts.passed, c.passed) << c.what;
    EXPECT_EQ(counts.failed, c.failed) << c.what;
    EXPECT_EQ(counts.skipped, c.skipped) << c.what;
    EXPECT_EQ(counts.aborted, c.aborted) << c.what;
    EXPECT_EQ(counts.firstPass, c.firstPass) << c.what;
    EXPECT_DOUBLE_EQ(counts.FirstPassYield(), c.yield) << c.what;
    EXPECT_EQ(core.SlotHalted(0).halted, c.slotHalts) << c.what;
    if (c.slotHalts) {
      EXPECT_EQ(core.SlotHalted(0).reason, "2 failed units in a row in this slot");
    }
    EXPECT_EQ(core.StationHalted().halted, c.stationHalts) << c.what;
    if (c.stationHalts) {
      EXPECT_EQ(core.StationHalted().reason, "3 failed units in a row in the station");
    }
  }
}

// Rule 2: a fail is released by its own acknowledgement only. Two latched
// fails under a station halt stay latched (and shown FAIL) after the resume.
TEST(StationCore, AResumeLeavesEveryLatchedFailLatched) {
  // With both limits at 0 the two fails halt nothing, so the station halt below comes from the
  // disk alone.
  StationCore core(StopRules{0, 0}, 3, 0);
  core.OnUnitRecord(0, RecordOf({0, UnitResult::Fail}), 0);
  core.OnUnitRecord(1, RecordOf({1, UnitResult::Fail}), 0);
  core.OnUnitRecord(2, RecordOf({2, UnitResult::Pass}), 0);
  core.OnDiskNearlyFull("12 MB free");
  EXPECT_EQ(Actions(core), std::vector<CoreAction::Kind>{CoreAction::Kind::HaltStation});
  SlotView failed;
  failed.state = SlotState::Fail;
  failed.instruction = SlotInstruction(SlotState::Fail);
  SlotView passed;
  passed.state = SlotState::Pass;
  // The same checks run under the halt and after it: the resume happens at the end of the first
  // round, and both latched slots must look the same in the second.
  for (bool resumed : {false, true}) {
    EXPECT_EQ(core.Shown(0, failed).state, SlotState::Fail) << resumed;
    EXPECT_EQ(core.Shown(1, failed).instruction, "FAIL: to reject bin") << resumed;
    EXPECT_TRUE(core.FailLatched(0) && core.FailLatched(1)) << resumed;
    EXPECT_FALSE(core.MayStartUnit(0) || core.MayStartUnit(1)) << resumed;
    if (!resumed) {
      // Slot 2 has no latched fail, so the halt takes the place of its pass until the resume.
      EXPECT_EQ(core.Shown(2, passed).instruction, "halted: station halted: the disk is nearly full: 12 MB free");
      EXPECT_FALSE(core.MayStartUnit(2));
      ASSERT_TRUE(core.Resume());
      EXPECT_EQ(Actions(core), std::vector<CoreAction::Kind>{CoreAction::Kind::Resume});
    }
  }
  EXPECT_EQ(core.Shown(2, passed).state, SlotState::Pass);
  EXPECT_TRUE(core.MayStartUnit(2));
  EXPECT_FALSE(core.Resume()) << "nothing left to resume";
  // Each fail goes with its own acknowledgement, and only it.
  ASSERT_TRUE(core.Acknowledge(1));
  EXPECT_EQ(Actions(core), std::vector<CoreAction::Kind>{CoreAction::Kind::ReleaseFail});
  EXPECT_TRUE(core.FailLatched(0));
  EXPECT_FALSE(core.FailLatched(1));
  EXPECT_TRUE(core.MayStartUnit(1));
  EXPECT_FALSE(core.Acknowledge(1)) << "nothing left to acknowledge";
}

// A slot's halt over its latched fail: the first acknowledgement releases
// the fail, the second the halt (and starts the slot's row afresh).
TEST(StationCore, AFailUnderASlotHaltGoesFirstThenTheHalt) {
  StationCore core(StopRules{1, 0}, 1, 0);
  core.OnUnitRecord(0, RecordOf({0, UnitResult::Fail}), 0);
  EXPECT_EQ(Actions(core), std::vector<CoreAction::Kind>{CoreAction::Kind::HaltSlot});
  SlotView machine;
  machine.state = SlotState::Fail;
  EXPECT_EQ(core.Shown(0, machine).state, SlotState::Fail) << "the unit's place comes first";
  ASSERT_TRUE(core.Acknowledge(0));
  EXPECT_FALSE(core.FailLatched(0));
  EXPECT_FALSE(core.MayStartUnit(0));
  // The test plays the engine here: with the fail released, the halt replaces what the slot itself
  // reports.
  machine.state = SlotState::Empty;
  EXPECT_EQ(core.Shown(0, machine).instruction, "halted: 1 failed units in a row in this slot");
  ASSERT_TRUE(core.Acknowledge(0));
  // The queue was not read between the two acknowledgements, so both releases are still in it, in
  // order.
  EXPECT_EQ(Actions(core), (std::vector<CoreAction::Kind>{CoreAction::Kind::ReleaseFail, CoreAction::Kind::ReleaseHalt}));
  EXPECT_TRUE(core.MayStartUnit(0));
  core.OnUnitRecord(0, RecordOf({0, UnitResult::Pass}), 0);
  EXPECT_FALSE(core.SlotHalted(0).halted);
}

// Rule 2: a slot rule that fires while the station halts takes effect when
// the station resumes; and fires again after its own acknowledgement.
TEST(StationCore, ASlotRuleFiredDuringAStationHaltHoldsAfterTheResume) {
  StationCore core(StopRules{2, 0}, 2, 0);
  core.OnUnitRecord(0, RecordOf({0, UnitResult::Fail}), 0);
  core.OnLogFailure("No space left on device");
  // The first fail made the row 1 and this one makes it 2, so slot 0 halts as well. The resume
  // below lifts the station's halt but not the slot's.
  core.OnUnitRecord(0, RecordOf({0, UnitResult::Fail}), 0);  // the unit in progress, finished under the halt
  EXPECT_EQ(Actions(core), (std::vector<CoreAction::Kind>{CoreAction::Kind::HaltStation, CoreAction::Kind::HaltSlot}));
  core.Resume();
  EXPECT_TRUE(core.SlotHalted(0).halted);
  EXPECT_TRUE(core.MayStartUnit(1));
  core.Acknowledge(0);  // the fail
  EXPECT_FALSE(core.MayStartUnit(0));
  core.Acknowledge(0);  // the halt
  EXPECT_TRUE(core.MayStartUnit(0));
  Actions(core);
  core.OnUnitRecord(0, RecordOf({0, UnitResult::Fail}), 0);
  // This releases the latched fail but leaves the slot's row at 1, so the next fail makes it 2 and
  // the slot halts again. Acknowledging the halt, as above, is what starts the row afresh.
  core.Acknowledge(0);
  core.OnUnitRecord(0, RecordOf({0, UnitResult::Fail}), 0);
  EXPECT_TRUE(core.SlotHalted(0).halted) << "the rule fires again in the same run";
}

TEST(StationCore, NoRecordNoFlash) {
  for (int disk = 0; disk < 2; ++disk) {
    StationCore core(StopRules{}, 2, 0);
    if (disk) {
      core.OnDiskNearlyFull("12 MB free");
    } else {
      core.OnLogFailure("No space left on device");
    }
    EXPECT_FALSE(core.MayStartUnit(0));
    EXPECT_FALSE(core.MayStartUnit(1));
    EXPECT_EQ(core.StationHalted().reason,
              disk ? "the disk is nearly full: 12 MB free" : "the log cannot be written: No space left on device");
    SlotView absent;  // a slot that ended (--once): its last look stays
    absent.state = SlotState::Absent;
    absent.finished = true;
    EXPECT_EQ(core.Shown(0, absent).state, SlotState::Absent);
    // Nothing here tells the core that the cause is gone: it takes the resume at its word and lets
    // units start.
    core.Resume();
    EXPECT_TRUE(core.MayStartUnit(0));
  }
}

TEST(StationCore, CountersRateAndTargetGoOnFromTheLog) {
  StationCore core(StopRules{0, 0}, 1, 5);
  UnitCounts fromLog;
  fromLog.passed = 1;
  fromLog.firstPass = 1;
  // One first pass is carried over from the log. It counts towards the target of 5 and the yield,
  // but not towards the rate, which is still -1 with no record in this run.
  core.Restore(fromLog);
  EXPECT_EQ(core.UnitsPerHour(0), -1);
  core.OnUnitRecord(0, RecordOf({0, UnitResult::Pass, 2}), 0);
  core.OnUnitRecord(0, RecordOf({0, UnitResult::Skipped}), 60000);
  EXPECT_FALSE(core.ExpectReached());
  core.OnUnitRecord(0, RecordOf({0, UnitResult::Fail}), 120000);
  core.OnUnitRecord(0, RecordOf({0, UnitResult::Aborted}), 150000);
  EXPECT_FALSE(core.ExpectReached()) << "an aborted unit is no unit made";
  core.OnUnitRecord(0, RecordOf({0, UnitResult::Pass}), 180000);
  EXPECT_TRUE(core.ExpectReached());
  EXPECT_EQ(core.Counts().Units(), 5);
  EXPECT_EQ(core.Counts().expect, 5);
  // The first passes are the restored unit and the last one; the four flashed are three passes and
  // a fail. The pass on attempt 2 is flashed but no first pass, and the skip is neither.
  EXPECT_DOUBLE_EQ(core.Counts().FirstPassYield(), 50.0);  // 2 of 4 flashed
  EXPECT_EQ(core.UnitsPerHour(30000), -1) << "under a minute";
  // Four units in the four minutes since the first record at 0 make 60 an hour.
  EXPECT_DOUBLE_EQ(core.UnitsPerHour(240000), 60.0) << "units of this run only, the abort not among them";
}

}  // namespace
}  // namespace pelk::station
