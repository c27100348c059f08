// The whole station on a fake clock and a fake line: every unit, halt,
// acknowledgement and restart as the engine carries them out.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace pelk::station
