// The grid's shape as the window changes size, and what the operator's keys
// and a barcode scanner's bursts do.
#include <gtest/gtest.h>

#include "grid_shape.h"
#include "key_router.h"

namespace pelk::stationgui {
namespace {

struct ShapeCase {
  int tiles, width, height;
  int columns, rows;
};

class GridShapeTest : public testing::TestWithParam<ShapeCase> {};

TEST_P(GridShapeTest, TilesTakeTheMostRoomAtTheirProportions) {
  const ShapeCase &c = GetParam();
  const TileLimits limits;
  const GridShape shape = ShapeFor(c.tiles, c.width, c.height, 8, limits);
  EXPECT_EQ(shape.columns, c.columns);
  EXPECT_EQ(shape.rows, c.rows);
  EXPECT_GE(shape.columns * shape.rows, c.tiles);
  EXPECT_GE(shape.tileWidth, limits.minWidth);
  EXPECT_GE(shape.tileHeight, limits.minHeight);
  // Every tile inside the width; inside the height unless the rows overflow.
  EXPECT_LE(shape.columns * shape.tileWidth + (shape.columns + 1) * 8, std::max(c.width, limits.minWidth + 16));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, GridShapeTest,
    testing::Values(ShapeCase{4, 1600, 400, 4, 1},    // a wide window: one row
                    ShapeCase{4, 900, 700, 2, 2},     // about square: two by two
                    ShapeCase{4, 400, 900, 1, 4},     // narrow: one column
                    ShapeCase{16, 1900, 1000, 4, 4},  // a full-HD screen
                    ShapeCase{16, 1000, 500, 4, 4},   // too small: the rows overflow and scroll
                    ShapeCase{1, 1200, 800, 1, 1},
                    ShapeCase{3, 1200, 800, 2, 2}));

// Keys at the times given, then the clock run on; the actions seen.
struct Key {
  std::int64_t atMs;
  std::string character;  // "\n": Enter
};

std::vector<KeyAction> Type(const std::vector<Key> &keys, const KeyTargets &targets) {
  KeyRouter router;
  std::vector<KeyAction> actions;
  const auto note = [&](const KeyAction &action) {
    if (action.kind != KeyAction::Kind::None) actions.push_back(action);
  };
  for (const Key &key : keys) {
    while (router.NextWakeMs() >= 0 && router.NextWakeMs() <= key.atMs) note(router.OnTime(router.NextWakeMs(), targets));
    note(key.character == "\n" ? router.OnEnter(key.atMs, targets) : router.OnCharacter(key.character, key.atMs, targets));
  }
  while (router.NextWakeMs() >= 0) note(router.OnTime(router.NextWakeMs(), targets));
  return actions;
}

std::string Describe(const std::vector<KeyAction> &actions) {
  std::string text;
  for (const KeyAction &action : actions) {
    if (!text.empty()) text += ", ";
    text += action.kind == KeyAction::Kind::Acknowledge     ? "ack " + std::to_string(action.slot)
            : action.kind == KeyAction::Kind::StationHalted ? "station halted " + std::to_string(action.slot)
                                                            : "serial " + std::to_string(action.slot) + " " + action.serial;
  }
  return text;
}

struct KeyCase {
  const char *what;
  std::vector<Key> keys;
  int selected;
  const char *expected;
};

class KeyRouterTest : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyRouterTest, ScansAreNeverReadAsSlotKeys) {
  // Slots A, B, C, D; B (2) and C (3) wait for an acknowledgement.
  KeyTargets targets{{"A", "B", "C", "D"}, {false, true, true, false}, GetParam().selected};
  EXPECT_EQ(Describe(Type(GetParam().keys, targets)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyRouterTest,
    testing::Values(
        KeyCase{"a number key alone", {{0, "2"}}, -1, "ack 1"},
        KeyCase{"a number key of a slot with nothing to acknowledge", {{0, "1"}}, -1, ""},
        KeyCase{"two keys a person pressed", {{0, "2"}, {500, "3"}}, -1, "ack 1, ack 2"},
        KeyCase{"a scanned serial of digits acknowledges nothing and goes to the selected slot",
                {{0, "3"}, {5, "2"}, {10, "4"}, {15, "\n"}}, 0, "serial 0 324"},
        KeyCase{"a scanned serial with no slot selected is not taken", {{0, "3"}, {5, "2"}, {10, "\n"}}, -1, ""},
        KeyCase{"a scanned slot name", {{0, "C"}, {5, "\n"}}, -1, "ack 2"},
        KeyCase{"a slot name typed without Shift", {{0, "c"}, {5, "\n"}}, -1, "ack 2"},
        KeyCase{"a scanned slot number", {{0, "2"}, {5, "\n"}}, -1, "ack 1"},
        KeyCase{"Enter alone with two slots waiting: unclear, nothing", {{0, "\n"}}, -1, ""},
        KeyCase{"Enter alone acknowledges the selected slot", {{0, "\n"}}, 2, "ack 2"},
        KeyCase{"a key, then Enter much later: the key acts once", {{0, "2"}, {800, "\n"}}, -1, "ack 1"},
        KeyCase{"a burst left without Enter is dropped", {{0, "x"}, {5, "y"}, {1000, "3"}}, -1, "ack 2"}),
    [](const testing::TestParamInfo<KeyCase> &info) { return "case" + std::to_string(info.index); });

TEST(KeyRouter, EnterAloneAcknowledgesTheOnlySlotWaiting) {
  KeyTargets targets{{"A", "B"}, {false, true}, -1};
  EXPECT_EQ(Describe(Type({{0, "\n"}}, targets)), "ack 1");
  // One slot: a serial needs no selection.
  KeyTargets one{{"A"}, {false}, -1};
  EXPECT_EQ(Describe(Type({{0, "S"}, {4, "N"}, {8, "7"}, {12, "\n"}}, one)), "serial 0 SN7");
}

// Under the station's halt a slot's key releases nothing and says so; a
// serial still goes to its slot.
TEST(KeyRouter, ASlotsKeyUnderTheStationsHaltIsTold) {
  KeyTargets targets{{"A", "B"}, {false, false}, -1, true};
  EXPECT_EQ(Describe(Type({{0, "2"}}, targets)), "station halted 1");
  EXPECT_EQ(Describe(Type({{0, "a"}, {5, "\n"}}, targets)), "station halted 0");
  targets.selected = 1;
  EXPECT_EQ(Describe(Type({{0, "\n"}}, targets)), "station halted 1");
  EXPECT_EQ(Describe(Type({{0, "7"}, {4, "7"}, {8, "\n"}}, targets)), "serial 1 77");
}

}  // namespace
}  // namespace pelk::stationgui
