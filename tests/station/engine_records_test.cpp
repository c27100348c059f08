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

}  // namespace
}  // namespace pelk::station
