/*
 * Tests StationRules, which counts unit results and decides whether a slot or the whole station
 * may go on. Results go in through OnUnitRecord, whose returned text is empty unless the slot
 * halts; MayStartUnit, StationHalted and Counts show the effect. Time is passed in as a number of
 * milliseconds, so the rate is tested without waiting.
 */
#include "station_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelk::station {
namespace {

// One call of OnUnitRecord; the loop below fixes the other arguments to a last attempt at time 0.
struct Unit {
  std::size_t slot;
  UnitResult result;
  int attempt;
};

// Units in order through rules of 2 in a row per slot and 3 per station;
// which slot halts (after which unit), and whether the station does.
TEST(StationRules, ConsecutiveFailsHaltASlotOrTheStation) {
  // Spread over three slots, each slot stands at 1 of 2 while the station reaches 3 of 3. With the
  // pass in slot 1 the station counts 1, 0, 1, 2 and stays below its limit.
  const struct {
    const char *what;
    std::vector<Unit> units;
    int slotHaltsAfter;  // index into units; -1: none
    bool stationHalts;
  } cases[] = {
      {"two in one slot", {{0, UnitResult::Fail, 2}, {0, UnitResult::Fail, 1}}, 1, false},
      {"a pass ends the row", {{0, UnitResult::Fail, 2}, {0, UnitResult::Pass, 1}, {0, UnitResult::Fail, 2}}, -1, false},
      {"a skip ends the row", {{0, UnitResult::Fail, 2}, {0, UnitResult::Skipped, 1}, {0, UnitResult::Fail, 2}}, -1, false},
      {"spread over slots", {{0, UnitResult::Fail, 2}, {1, UnitResult::Fail, 2}, {2, UnitResult::Fail, 2}}, -1, true},
      {"a pass elsewhere ends the station's row", {{0, UnitResult::Fail, 2}, {1, UnitResult::Pass, 1}, {1, UnitResult::Fail, 2}, {2, UnitResult::Fail, 2}}, -1,
       false},
  };
  for (const auto &c : cases) {
    StationRules rules(StopRules{2, 3}, 3, 0);
    int haltedAfter = -1;
    for (std::size_t i = 0; i < c.units.size(); ++i) {
      const Unit &u = c.units[i];
      const std::string halt = rules.OnUnitRecord(u.slot, u.result, u.attempt, true, 0);
      // Only the first halt is kept, so haltedAfter names the unit that caused it.
      if (!halt.empty() && haltedAfter < 0) {
        haltedAfter = static_cast<int>(i);
        EXPECT_EQ(halt, "2 failed units in a row in this slot");
        EXPECT_FALSE(rules.MayStartUnit(u.slot)) << c.what;
      }
    }
    EXPECT_EQ(haltedAfter, c.slotHaltsAfter) << c.what;
    EXPECT_EQ(rules.StationHalted().halted, c.stationHalts) << c.what;
    if (c.stationHalts) {
      EXPECT_EQ(rules.StationHalted().reason, "3 failed units in a row in the station");
      // Slot 1 has failed just once by itself, so it is the station's halt that holds it back.
      EXPECT_FALSE(rules.MayStartUnit(1));
    }
  }
}

TEST(StationRules, AHaltLastsUntilAcknowledged) {
  // One failure halts a slot, while the station limit of 0 lets slot 1 go on after it.
  StationRules rules(StopRules{1, 0}, 2, 0);
  EXPECT_FALSE(rules.OnUnitRecord(0, UnitResult::Fail, 2, true, 0).empty());
  EXPECT_FALSE(rules.MayStartUnit(0));
  EXPECT_TRUE(rules.MayStartUnit(1));
  // Work going well in another slot must not lift the halt of slot 0.
  rules.OnUnitRecord(1, UnitResult::Pass, 1, true, 0);
  EXPECT_FALSE(rules.MayStartUnit(0));
  rules.AcknowledgeSlot(0);
  EXPECT_TRUE(rules.MayStartUnit(0));
}

TEST(StationRules, AnAttemptThatIsNotTheUnitsLastCountsForNothing) {
  // With both limits at 1, the failed first attempt would halt at once if it counted.
  StationRules rules(StopRules{1, 1}, 1, 0);
  EXPECT_TRUE(rules.OnUnitRecord(0, UnitResult::Fail, 1, false, 0).empty());
  EXPECT_TRUE(rules.MayStartUnit(0));
  // The same unit now passes on attempt 2: it counts as passed, but not as a first pass.
  rules.OnUnitRecord(0, UnitResult::Pass, 2, true, 0);
  EXPECT_EQ(rules.Counts().failed, 0);
  EXPECT_EQ(rules.Counts().passed, 1);
  EXPECT_EQ(rules.Counts().firstPass, 0);
}

TEST(StationRules, NoRecordNoFlash) {
  for (int disk = 0; disk < 2; ++disk) {
    StationRules rules(StopRules{}, 2, 0);
    if (disk) {
      rules.OnDiskNearlyFull("12 MB free");
    } else {
      rules.OnLogFailure("No space left on device");
    }
    EXPECT_FALSE(rules.MayStartUnit(0));
    EXPECT_FALSE(rules.MayStartUnit(1));
    EXPECT_EQ(rules.StationHalted().reason,
              disk ? "the disk is nearly full: 12 MB free" : "the log cannot be written: No space left on device");
    // The acknowledgement alone lifts the halt; the rules are not told that the trouble is over.
    rules.AcknowledgeStation();
    EXPECT_TRUE(rules.MayStartUnit(0));
  }
}

TEST(StationRules, CountersYieldAndRate) {
  StationRules rules(StopRules{0, 0}, 1, 4);
  // -1 stands for no value yet, so that it can't be taken for a yield or rate of 0.
  EXPECT_EQ(rules.Counts().FirstPassYield(), -1);
  EXPECT_EQ(rules.UnitsPerHour(0), -1);
  rules.OnUnitRecord(0, UnitResult::Pass, 1, true, 0);
  rules.OnUnitRecord(0, UnitResult::Pass, 2, true, 60000);
  rules.OnUnitRecord(0, UnitResult::Skipped, 1, true, 120000);
  // The skipped unit counts towards the target: three units are short of 4, and the failure below
  // makes it 4.
  EXPECT_FALSE(rules.ExpectReached());
  rules.OnUnitRecord(0, UnitResult::Fail, 2, true, 180000);
  EXPECT_TRUE(rules.ExpectReached());
  const StationCounts &counts = rules.Counts();
  EXPECT_EQ(counts.passed, 2);
  EXPECT_EQ(counts.skipped, 1);
  EXPECT_EQ(counts.failed, 1);
  EXPECT_EQ(counts.Units(), 4);
  // One first pass among 2 passed and 1 failed gives 100 / 3.
  EXPECT_DOUBLE_EQ(counts.FirstPassYield(), 100.0 / 3);  // skipped units were not flashed
  EXPECT_EQ(rules.UnitsPerHour(30000), -1) << "under a minute";
  // Four units in 240000 ms, which is 4 minutes, make 60 an hour.
  EXPECT_DOUBLE_EQ(rules.UnitsPerHour(240000), 60.0);
}

TEST(StationRules, CountersRestoredFromTheLogKeepTheTarget) {
  StationRules rules(StopRules{}, 1, 10);
  StationCounts fromLog;
  fromLog.passed = 7;
  fromLog.firstPass = 6;
  rules.Restore(fromLog);
  // A pass on attempt 1 raises both restored counters, 7 to 8 and 6 to 7.
  rules.OnUnitRecord(0, UnitResult::Pass, 1, true, 0);
  EXPECT_EQ(rules.Counts().passed, 8);
  EXPECT_EQ(rules.Counts().firstPass, 7);
  EXPECT_EQ(rules.Counts().expect, 10);
}

}  // namespace
}  // namespace pelk::station
