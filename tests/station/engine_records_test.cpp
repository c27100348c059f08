// What the engine writes of a unit beyond its result, on the fake clock: the
// start before the erase, and after a station that died during a unit, that
// unit's fail at the next start.
#include <gtest/gtest.h>

#include "engine_harness.h"

namespace pelk::station {
namespace {

const std::string kMacA = "02:00:00:00:00:0a";

using EngineRecords = EngineHarness;

// The station dies (no record more, no stop) once the unit's start is on
// record, before its result: the next start records it a fail at step crash,
// says so, counts it, and finds nothing more the start after.
TEST_F(EngineRecords, AUnitInProgressWhenTheStationDiedIsAFailAtTheNextStart) {
  Configure(1);
  Blank(0, kMacA);
  Start();
  ASSERT_TRUE(RunUntil([&] { return !Records("unit_start").empty(); }));
  EXPECT_TRUE(Records("unit").empty());
  const nlohmann::json start = Records("unit_start").at(0);
  EXPECT_EQ(start["mac"], kMacA);
  EXPECT_EQ(start["attempt"], 1);
  engine.reset();  // killed: the engine writes nothing more

  Remove(0);
  events.clear();
  Start();
  const auto units = Records("unit");
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0]["result"], "fail");
  EXPECT_EQ(units[0]["step"], "crash");
  EXPECT_EQ(units[0]["mac"], kMacA);
  EXPECT_EQ(units[0]["final_attempt"], true);
  EXPECT_EQ(units[0]["started"], start["time"]);
  EXPECT_EQ(units[0]["start_seq"], start["seq"]) << "it ends that start";
  EXPECT_GT(units[0]["seq"], Records("station_start").at(1)["seq"]) << "recorded by the new run";
  bool told = false;
  for (const StationEvent &event : events) {
    told = told || (event.kind == StationEvent::Kind::Warning && event.slot == "A" &&
                    event.text.find("counts as a fail at step crash") != std::string::npos);
  }
  EXPECT_TRUE(told);
  RunFor(100);
  EXPECT_EQ(snapshot.counts.failed, 1);
  Stop();

  Start();
  EXPECT_EQ(Records("unit").size(), 1u) << "the crash was found once";
  Stop();
}

// A unit record names the unit_start its attempt wrote, so a restart can
// tell whose end it is; a skip wrote none.
TEST_F(EngineRecords, AUnitRecordNamesItsOwnStart) {
  Configure(2);
  Blank(0, kMacA);
  Holding(1, "02:00:00:00:00:0b");
  Start();
  ASSERT_TRUE(RunUntil([&] { return Records("unit").size() == 2; }));
  const auto starts = Records("unit_start");
  ASSERT_EQ(starts.size(), 1u);
  for (const nlohmann::json &unit : Records("unit")) {
    SCOPED_TRACE(unit.dump());
    if (unit["slot"] == "A") {
      EXPECT_EQ(unit["result"], "pass");
      EXPECT_EQ(unit["start_seq"], starts[0]["seq"]);
    } else {
      EXPECT_EQ(unit["result"], "skipped");
      EXPECT_TRUE(unit["start_seq"].is_null());
    }
  }
  Stop();
}

// A unit that falls silent in its flash is power-cycled before its retry:
// each command's status and output are on record, in the log and not
// anywhere else the station writes.
TEST_F(EngineRecords, APowerCommandsOutputGoesToItsRecord) {
  Configure(1);
  config.slots[0].powerOff = "relay 1 off";
  config.slots[0].powerOn = "relay 1 on";
  Blank(0, kMacA);
  Start();
  ASSERT_TRUE(RunUntil([&] { return !Records("unit_start").empty(); }));
  Remove(0);
  ASSERT_TRUE(RunUntil([&] { return line.powerCommands.size() == 2; })) << Slot(0).view.instruction;
  RunFor(100);
  const auto power = Records("power");
  ASSERT_EQ(power.size(), 2u);
  EXPECT_EQ(power[0]["power"], "off");
  EXPECT_EQ(power[0]["command"], "relay 1 off");
  EXPECT_EQ(power[0]["exit_code"], 0);
  EXPECT_EQ(power[0]["output"], "ran: relay 1 off\n");
  EXPECT_EQ(power[1]["power"], "on");
  EXPECT_EQ(power[1]["output"], "ran: relay 1 on\n");
  for (const StationEvent &event : events) {
    EXPECT_EQ(event.text.find("ran: relay"), std::string::npos) << "the output reached the view: " << event.text;
  }
  Stop();
}

}  // namespace
}  // namespace pelk::station
