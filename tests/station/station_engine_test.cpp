// The whole station on a fake clock and a fake line: every unit, halt,
// acknowledgement and restart as the engine carries them out.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine_harness.h"

namespace pelk::station {
namespace {

const std::string kMacA = "02:00:00:00:00:0a";
const std::string kMacB = "02:00:00:00:00:0b";

using Engine = EngineHarness;

TEST_F(Engine, ABlankUnitIsFlashedAndPassesOnTheFakeClock) {
  Configure(1);
  Blank(0, kMacA);
  Start();
  ASSERT_TRUE(RunUntil([&] { return State(0) == SlotState::Pass; })) << Slot(0).view.instruction;
  EXPECT_EQ(line.UnitIn(Fixture(0))->Flash().Read(0, 600), image->content);
  Remove(0);
  ASSERT_TRUE(RunUntil([&] { return State(0) == SlotState::Empty; }));
  EXPECT_EQ(Stop(), kStationAllPassed);
  const auto units = Records("unit");
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0]["result"], "pass");
  EXPECT_EQ(units[0]["mac"], kMacA);
  EXPECT_EQ(Records("station_stop").size(), 1u);
  EXPECT_LT(line.now, 20000) << "fake time, not the wall's";
}

// Rule 2 through the whole engine: the station halts over two latched
// fails; its resume lets the third slot work and leaves both fails latched,
// shown FAIL, until each one's own acknowledgement.
TEST_F(Engine, AResumeLeavesTheLatchedFailsUnderTheHaltLatched) {
  config.stop = StopRules{0, 2};
  config.attemptsPerMac = 1;
  Configure(3);
  NeverBoots(0, kMacA);
  NeverBoots(1, kMacB);
  Start();
  ASSERT_TRUE(RunUntil([&] { return snapshot.halt.halted; }));
  EXPECT_EQ(snapshot.halt.reason, "2 failed units in a row in the station");
  Blank(2, "02:00:00:00:00:0c");
  RunFor(3000);
  EXPECT_EQ(State(2), SlotState::Halted) << "no new unit under the halt";
  EXPECT_EQ(Slot(2).view.instruction, "halted: station halted: 2 failed units in a row in the station");
  for (std::size_t slot : {0, 1}) {
    EXPECT_EQ(State(slot), SlotState::Fail) << slot;
    EXPECT_TRUE(Slot(slot).failLatched) << slot;
  }

  engine->AcknowledgeStation();
  ASSERT_TRUE(RunUntil([&] { return State(2) == SlotState::Pass; }));
  EXPECT_FALSE(snapshot.halt.halted);
  for (std::size_t slot : {0, 1}) {
    EXPECT_EQ(State(slot), SlotState::Fail) << slot;
    EXPECT_EQ(Slot(slot).view.instruction, "FAIL: to reject bin") << slot;
    EXPECT_TRUE(Slot(slot).failLatched) << slot;
  }
  // A latched fail takes no new unit, swapped in or not.
  const std::size_t recorded = Records("unit").size();
  Remove(1);
  Blank(1, "02:00:00:00:00:0d");
  RunFor(3000);
  EXPECT_EQ(State(1), SlotState::Fail);
  EXPECT_EQ(Records("unit").size(), recorded);
  engine->Acknowledge("A");
  RunFor(1000);
  EXPECT_FALSE(Slot(0).failLatched);
  EXPECT_EQ(State(0), SlotState::Empty) << "the reject, still in place, is not taken again";
  EXPECT_TRUE(Slot(1).failLatched) << "released by its own acknowledgement only";
  EXPECT_EQ(State(1), SlotState::Fail);
  engine->Acknowledge("B");
  ASSERT_TRUE(RunUntil([&] { return State(1) == SlotState::Pass; })) << "the new unit, once B's fail went";
  EXPECT_EQ(Stop(), kStationSomeFailed);
  const auto halts = Records("halt");
  ASSERT_EQ(halts.size(), 1u);
  EXPECT_TRUE(halts[0]["slot"].is_null());
  // Who released what is on record: the resume, then each fail by its own.
  const auto resumes = Records("resume");
  ASSERT_EQ(resumes.size(), 1u);
  EXPECT_EQ(resumes[0]["reason"], "2 failed units in a row in the station");
  std::vector<std::string> acks;
  for (const auto &ack : Records("ack")) {
    acks.push_back(ack["slot"].get<std::string>() + " " + ack["released"].get<std::string>() + " " +
                   ack["mac"].get<std::string>());
  }
  EXPECT_EQ(acks, (std::vector<std::string>{"A fail " + kMacA, "B fail " + kMacB}));
}

// Rule 2: a slot's stop rule that fires while the station halts (its unit
// in progress failed under the halt) holds the slot after the resume; the
// slot's fail and its halt go with an acknowledgement each.
TEST_F(Engine, ASlotRuleFiringDuringAStationHaltTakesEffectAtTheResume) {
  config.stop = StopRules{2, 0};
  config.attemptsPerMac = 1;
  Configure(2);
  NeverBoots(0, kMacA);
  Start();
  ASSERT_TRUE(RunUntil([&] { return Slot(0).failLatched; }));
  engine->Acknowledge("A");
  RunFor(500);
  Remove(0);
  NeverBoots(0, kMacB);
  ASSERT_TRUE(RunUntil([&] { return State(0) == SlotState::Working; }));
  line.freeBytes = 1024;
  ASSERT_TRUE(RunUntil([&] { return snapshot.halt.halted; }));
  EXPECT_EQ(State(0), SlotState::Working) << "the unit in progress finishes";
  ASSERT_TRUE(RunUntil([&] { return Slot(0).failLatched; }));
  EXPECT_EQ(Slot(0).halt.reason, "2 failed units in a row in this slot");
  EXPECT_TRUE(Slot(0).failLatched);

  line.freeBytes = 1ull << 40;
  engine->AcknowledgeStation();
  RunFor(1500);
  EXPECT_FALSE(snapshot.halt.halted);
  EXPECT_TRUE(Slot(0).halt.halted) << "the rule took effect at the resume";
  EXPECT_EQ(State(0), SlotState::Fail);
  engine->Acknowledge("A");
  RunFor(500);
  EXPECT_FALSE(Slot(0).failLatched);
  EXPECT_EQ(Slot(0).view.instruction, "halted: 2 failed units in a row in this slot");
  Remove(0);
  Blank(0, "02:00:00:00:00:0c");
  RunFor(3000);
  EXPECT_EQ(Records("unit").size(), 2u) << "no unit while the slot halts";
  engine->Acknowledge("A");
  ASSERT_TRUE(RunUntil([&] { return State(0) == SlotState::Pass; }));
  Stop();
  std::vector<std::string> halted;
  for (const auto &halt : Records("halt")) halted.push_back(halt["slot"].is_null() ? "station" : "A");
  EXPECT_EQ(halted, (std::vector<std::string>{"station", "A"}));
}

// No record, no flash: a low disk and a log that cannot be written each
// halt the station with their own reason, also when the log still fails
// at the operator's resume.
TEST_F(Engine, ALowDiskAndAFailedLogHaltWithTheirOwnReasons) {
  Configure(1);
  Start();
  RunFor(100);
  line.freeBytes = 1024;
  ASSERT_TRUE(RunUntil([&] { return snapshot.halt.halted; }));
  EXPECT_EQ(snapshot.halt.reason.rfind("the disk is nearly full: ", 0), 0u) << snapshot.halt.reason;
  line.freeBytes = 1ull << 40;
  engine->AcknowledgeStation();
  RunFor(1500);
  ASSERT_FALSE(snapshot.halt.halted);

  line.logDiskFails = true;
  Blank(0, kMacA);
  ASSERT_TRUE(RunUntil([&] { return snapshot.halt.halted; }));
  EXPECT_EQ(snapshot.halt.reason, "the log cannot be written: cannot write to the log: Input/output error");
  engine->AcknowledgeStation();  // the log is opened again, and fails again
  RunFor(1500);
  ASSERT_TRUE(snapshot.halt.halted);
  EXPECT_EQ(snapshot.halt.reason.rfind("the log cannot be written: ", 0), 0u) << snapshot.halt.reason;
  EXPECT_NE(snapshot.halt.reason.find("Input/output error"), std::string::npos) << snapshot.halt.reason;
  EXPECT_TRUE(Records("unit").empty());
  line.logDiskFails = false;
  Stop();
}

// A slot's acknowledgement on a slot held only by the station's halt
// releases nothing, and says which acknowledgement does; one that releases
// the slot's own fail under the halt says nothing of it.
TEST_F(Engine, AcknowledgingASlotHeldOnlyByTheStationsHaltSaysWhatReleasesIt) {
  config.attemptsPerMac = 1;
  Configure(2);
  NeverBoots(1, kMacB);
  Start();
  ASSERT_TRUE(RunUntil([&] { return Slot(1).failLatched; }));
  line.freeBytes = 1024;
  ASSERT_TRUE(RunUntil([&] { return snapshot.halt.halted; }));
  const auto told = [&](const std::string &slot) {
    return std::count_if(events.begin(), events.end(), [&](const StationEvent &event) {
      return event.slot == slot && event.text.find("the station's own acknowledgement") != std::string::npos;
    });
  };
  engine->Acknowledge("A");
  engine->Acknowledge("B");
  RunFor(500);
  EXPECT_EQ(told("A"), 1);
  EXPECT_EQ(told("B"), 0);
  EXPECT_FALSE(Slot(1).failLatched);
  EXPECT_TRUE(snapshot.halt.halted) << "a slot's acknowledgement never releases the station's halt";
  const auto acks = Records("ack");
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0]["slot"], "B");
  line.freeBytes = 1ull << 40;
  Stop();
}

// Rule 7 through the engine: one count in the header, the stop record and,
// after a restart on the same log, the counts the station starts with; an
// operator's abort is recorded aborted and counts in neither.
TEST_F(Engine, ARestartOnALogOfEarlierRecordsKeepsTheCounts) {
  Configure(2);
  Blank(0, kMacA);
  NeverBoots(1, kMacB);  // two attempts: one unit failed
  Start();
  ASSERT_TRUE(RunUntil([&] { return State(0) == SlotState::Pass && Slot(1).failLatched; }));
  Remove(0);
  Holding(0, "02:00:00:00:00:0c");
  ASSERT_TRUE(RunUntil([&] { return State(0) == SlotState::Skipped; }));
  engine->Acknowledge("B");
  RunFor(500);
  Remove(1);
  Blank(1, "02:00:00:00:00:0d");
  ASSERT_TRUE(RunUntil([&] { return State(1) == SlotState::Working && Slot(1).view.step == "write"; }));
  engine->Drain();
  engine->Drain();  // the second is an abort
  while (engine->Wake()) {
  }
  EXPECT_EQ(engine->End(), kStationSomeFailed);
  const StationCounts before = snapshot.counts;
  EXPECT_EQ(before.passed, 1);
  EXPECT_EQ(before.failed, 1);
  EXPECT_EQ(before.skipped, 1);
  EXPECT_EQ(before.aborted, 1);
  EXPECT_DOUBLE_EQ(before.FirstPassYield(), 50.0);
  const auto units = Records("unit");
  ASSERT_EQ(units.size(), 5u);
  std::vector<std::string> results;
  for (const auto &unit : units) results.push_back(unit["result"].get<std::string>() + (unit["final_attempt"].get<bool>() ? "" : "?"));
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results, (std::vector<std::string>{"aborted", "fail", "fail?", "pass", "skipped"}));
  const auto stops = Records("station_stop");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0]["pass"], 1);
  EXPECT_EQ(stops[0]["fail"], 1);
  EXPECT_EQ(stops[0]["skipped"], 1);

  engine.reset();
  Start();
  RunFor(200);
  EXPECT_EQ(snapshot.counts.passed, before.passed);
  EXPECT_EQ(snapshot.counts.failed, before.failed);
  EXPECT_EQ(snapshot.counts.skipped, before.skipped);
  EXPECT_EQ(snapshot.counts.aborted, before.aborted);
  EXPECT_DOUBLE_EQ(snapshot.counts.FirstPassYield(), before.FirstPassYield());
}

}  // namespace
}  // namespace pelk::station
