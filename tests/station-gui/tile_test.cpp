// Each state's look, and the latch that keeps a failed unit on the screen
// until it is acknowledged.
#include <gtest/gtest.h>

#include <set>

#include "tile_content.h"

namespace pelk::stationgui {
namespace {

using station::SlotState;

// Follows a slot from the engine's snapshot to the text on its tile. LookOf gives a state its
// colours, word and shape; TileLatch is fed snapshots in order and remembers a latched fail and
// whether its acknowledgement is pending; ContentOf joins identity, snapshot and latch into the
// strings shown. The content test gives a snapshot to Take before ContentOf gets both, so that
// they agree. The latch test replays a list of steps against one latch, so the order of the steps
// is part of each case.
const SlotState kStates[] = {SlotState::Empty, SlotState::Working, SlotState::Pass,   SlotState::Fail,
                             SlotState::Skipped, SlotState::Halted, SlotState::Absent};

// The hue family of a colour, as a person names it.
std::string Family(const Rgb &c) {
  const int r = c.red, g = c.green, b = c.blue;
  // Has to come first: a grey with a slight tint such as (200, 205, 210) has a spread of only 10,
  // but would otherwise count as blue.
  if (std::max({r, g, b}) - std::min({r, g, b}) < 24) return "neutral";
  if (b > r && b > g) return "blue";
  if (g > r && g > b) return "green";
  // Red is the largest channel in amber too, so this must be asked before red. (255, 176, 0) is
  // amber, since 176 is above 0x90 (144) and 0 below 0x40 (64); (200, 40, 40) falls through to
  // red.
  if (r > g && r > b && g > 0x90 && b < 0x40) return "amber";
  if (r > g && r > b) return "red";
  // Reached when two channels tie for the largest, as in (200, 200, 0).
  return "other";
}

TEST(TileLook, EachStateHasItsColourAndAWordAndShapeOfItsOwn) {
  EXPECT_EQ(Family(LookOf(SlotState::Empty).background), "neutral");
  EXPECT_EQ(Family(LookOf(SlotState::Working).background), "blue");
  EXPECT_EQ(Family(LookOf(SlotState::Pass).background), "green");
  EXPECT_EQ(Family(LookOf(SlotState::Fail).background), "red");
  EXPECT_EQ(Family(LookOf(SlotState::Skipped).background), "amber");
  // Without colour the states still differ: by word and by shape, in both
  // languages.
  std::set<TileShape> shapes;
  std::set<std::string> english, russian;
  // A state is checked only if it is listed in kStates, so a new one has to be added there.
  for (SlotState state : kStates) {
    const TileLook look = LookOf(state);
    shapes.insert(look.shape);
    english.insert(Text(look.word, false));
    russian.insert(Text(look.word, true));
    // Text stands out from its background: light on dark or dark on light.
    const auto luma = [](const Rgb &c) { return 0.299 * c.red + 0.587 * c.green + 0.114 * c.blue; };
    // The weights add up to 1, so luma has the range of the channels themselves. White text on a
    // grey of 128 differs by 127 and passes; on a grey of 160 it differs by 95 and fails.
    EXPECT_GT(std::abs(luma(look.background) - luma(look.text)), 100) << Text(look.word, false);
  }
  // A set drops duplicates, so its size reaches the number of states only if no two of them share
  // a shape; the words are checked the same way.
  EXPECT_EQ(shapes.size(), std::size(kStates));
  EXPECT_EQ(english.size(), std::size(kStates));
  EXPECT_EQ(russian.size(), std::size(kStates));
  EXPECT_EQ(std::string(Text(LookOf(SlotState::Fail).word, false)), "FAIL: to reject bin");
  EXPECT_EQ(std::string(Text(LookOf(SlotState::Pass).word, false)), "PASS: remove");
}

// The engine's snapshot of a slot: its core shows a latched fail as Fail.
station::SlotSnapshot Slot(SlotState state, const std::string &mac = "", const std::string &error = "") {
  station::SlotSnapshot slot;
  slot.name = "A";
  slot.view.state = state;
  slot.view.mac = mac;
  // Without a MAC the slot has no unit and so no attempt. The 2 is what the content test later
  // expects as "attempt 2".
  slot.view.attempt = mac.empty() ? 0 : 2;
  // Follows the state alone: a working slot with an error text, as in a retry, is not latched.
  slot.failLatched = state == SlotState::Fail;
  if (state == SlotState::Halted) {
    slot.view.instruction = "halted: 3 fails in a row";
    // The bare reason, without the "halted: " that the instruction has in front; the tile adds
    // wording of its own to it.
    slot.halt = {true, "3 fails in a row"};
  }
  slot.lastError = error;
  return slot;
}

// A latched fail with a halt over it (the slot's own, or the station's).
station::SlotSnapshot FailUnderHalt(const std::string &mac, const std::string &reason = "3 fails in a row") {
  station::SlotSnapshot slot = Slot(SlotState::Fail, mac, "write");
  // The state stays Fail and only the halt is added, so one snapshot reports both. This differs
  // from Slot(SlotState::Halted), where the halt is the state and no fail is latched.
  slot.halt = {true, reason};
  return slot;
}

// A row: the snapshot taken, or (with acknowledge set) the window's button.
struct Step {
  // Left empty in a Press step, where the test does not read it.
  station::SlotSnapshot slot;
  bool acknowledge = false;
  // Expected after the step.
  SlotState shown;
  bool mayAcknowledge;
  bool acknowledging;
  // What Take returns: true only for the snapshot that starts a latch. The same fail seen again
  // gives false.
  bool newlyLatched;
};

// See and Press fill Step by position, so a field added or moved there must be changed in both.
Step See(station::SlotSnapshot slot, SlotState shown, bool mayAck, bool acking, bool newly) {
  return {std::move(slot), false, shown, mayAck, acking, newly};
}
Step Press(SlotState shown, bool mayAck, bool acking) { return {{}, true, shown, mayAck, acking, false}; }

struct LatchCase {
  // For the reader of the table only. The generated test names use the index, since a test name
  // may hold only letters, digits and underscores.
  const char *what;
  std::vector<Step> steps;
};

class TileLatchTest : public testing::TestWithParam<LatchCase> {};

TEST_P(TileLatchTest, FollowsTheEngineAndNeverClearsAFailByItself) {
  // One latch lives through all steps of a case, so each expectation rests on the steps before it.
  TileLatch latch;
  int index = 0;
  for (const Step &step : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(index++));
    bool newly = false;
    if (step.acknowledge) {
      // Marks the press and clears nothing: in the first case Fail is still shown with the
      // acknowledgement pending, and goes only when a snapshot with Empty is taken.
      latch.Acknowledged();
    } else {
      newly = latch.Take(step.slot);
    }
    EXPECT_EQ(latch.Shown(), step.shown);
    EXPECT_EQ(latch.MayAcknowledge(), step.mayAcknowledge);
    EXPECT_EQ(latch.Acknowledging(), step.acknowledging);
    // Stays false on a press, because Take is not called then.
    EXPECT_EQ(newly, step.newlyLatched);
  }
}

const char kMac[] = "02:00:00:00:01:01";
// The MAC alone tells the next unit's fail from the one already acknowledged. After a press, Fail
// with the same MAC stays pending, while Fail with this one is a new latch with nothing pending.
const char kOtherMac[] = "02:00:00:00:01:02";

// The flags after the shown state are, in order: may be acknowledged, acknowledgement pending,
// newly latched. A halt may be acknowledged as a fail may, but it is never reported as newly
// latched.
INSTANTIATE_TEST_SUITE_P(
    Sequences, TileLatchTest,
    testing::Values(
        LatchCase{"acknowledged here: pending until the engine clears it",
                  {See(Slot(SlotState::Working, kMac), SlotState::Working, false, false, false),
                   See(Slot(SlotState::Fail, kMac, "verify"), SlotState::Fail, true, false, true),
                   See(Slot(SlotState::Fail, kMac, "verify"), SlotState::Fail, true, false, false),
                   Press(SlotState::Fail, true, true),
                   See(Slot(SlotState::Fail, kMac, "verify"), SlotState::Fail, true, true, false),
                   See(Slot(SlotState::Empty), SlotState::Empty, false, false, false)}},
        LatchCase{"acknowledged from another shell",
                  {See(Slot(SlotState::Fail, kMac, "boot"), SlotState::Fail, true, false, true),
                   See(Slot(SlotState::Empty), SlotState::Empty, false, false, false)}},
        LatchCase{"a halt over a latched fail, and its resume, keep the fail shown",
                  {See(Slot(SlotState::Fail, kMac, "write"), SlotState::Fail, true, false, true),
                   See(FailUnderHalt(kMac, "station halted: the disk is nearly full"), SlotState::Fail, true, false,
                       false),
                   See(Slot(SlotState::Fail, kMac, "write"), SlotState::Fail, true, false, false),
                   Press(SlotState::Fail, true, true),
                   See(Slot(SlotState::Empty), SlotState::Empty, false, false, false)}},
        LatchCase{"its fail acknowledged, a slot's halt stays to be acknowledged",
                  {See(FailUnderHalt(kMac), SlotState::Fail, true, false, true),
                   Press(SlotState::Fail, true, true),
                   See(Slot(SlotState::Halted, kMac), SlotState::Halted, true, false, false)}},
        LatchCase{"working straight to a latched fail under a halt, between two snapshots",
                  {See(Slot(SlotState::Working, kMac), SlotState::Working, false, false, false),
                   See(FailUnderHalt(kMac), SlotState::Fail, true, false, true)}},
        LatchCase{"a halt with no unit, or over a passed one, is a halt",
                  {See(Slot(SlotState::Halted), SlotState::Halted, true, false, false),
                   See(Slot(SlotState::Halted, kMac), SlotState::Halted, true, false, false),
                   See(Slot(SlotState::Pass, kMac), SlotState::Pass, false, false, false)}},
        LatchCase{"the next unit's fail is a new latch",
                  {See(Slot(SlotState::Fail, kMac, "write"), SlotState::Fail, true, false, true),
                   Press(SlotState::Fail, true, true),
                   See(Slot(SlotState::Fail, kOtherMac, "write"), SlotState::Fail, true, false, true)}},
        LatchCase{"an acknowledgement with nothing to acknowledge does nothing",
                  {See(Slot(SlotState::Pass, kMac), SlotState::Pass, false, false, false),
                   Press(SlotState::Pass, false, false)}},
        LatchCase{"a retry after a failed attempt is no latch",
                  {See(Slot(SlotState::Working, kMac, "verify"), SlotState::Working, false, false, false),
                   See(Slot(SlotState::Pass, kMac), SlotState::Pass, false, false, false)}}),
    [](const testing::TestParamInfo<LatchCase> &info) { return "case" + std::to_string(info.index); });

TEST(TileContent, ShowsProgressTimeAndAttemptAndEscapesWhatDevicesSent) {
  TileLatch latch;
  // The escape character must come out as the visible text \x1B, so that what a device sends
  // cannot act as a control sequence.
  station::SlotSnapshot slot = Slot(SlotState::Working, "02:00:00:00:01:01\x1b[2J");
  slot.view.step = "write";
  // 512 of 2048 is 0.25, shown as 25 %.
  slot.view.done = 512;
  slot.view.total = 2048;
  // 65000 ms is 65 seconds, shown as 1:05.
  slot.remainingMs = 65000;
  slot.lastError = "short reply\x07";
  // The literal is split because a hex escape takes in every hex digit that follows: "\x0142"
  // would be read as a single character.
  slot.view.serial = "SN\x01" "42";
  latch.Take(slot);
  const TileIdentity identity{3, "C", "fix2", "198.19.0.2"};
  const TileContent english = ContentOf(identity, &slot, latch, false);
  EXPECT_EQ(english.instruction, "Working: do not remove");
  EXPECT_DOUBLE_EQ(english.progress, 0.25);
  EXPECT_EQ(english.progressText, "write 25 %");
  EXPECT_EQ(english.attemptText, u8"attempt 2 · 1:05 left");
  EXPECT_EQ(english.link, u8"fix2 · 02:00:00:00:01:01\\x1B[2J");
  EXPECT_EQ(english.details, (std::vector<std::string>{u8"retransmissions: 0 · timeouts: 0",
                                                        "error: short reply\\x07", "serial: SN\\x0142"}));
  EXPECT_EQ(english.note, "serial: SN\\x0142");
  // The next serial takes the place of the unit's own in the note. The slot is not given to Take
  // again, so the note comes from the snapshot and not from the latch.
  slot.view.nextSerial = "SN43";
  EXPECT_EQ(ContentOf(identity, &slot, latch, false).note, "next: SN43");
  EXPECT_EQ(ContentOf(identity, &slot, latch, true).note, u8"следующий: SN43");
  EXPECT_FALSE(english.acknowledge);
  const TileContent russian = ContentOf(identity, &slot, latch, true);
  EXPECT_EQ(russian.progressText, u8"запись 25 %");
  EXPECT_EQ(russian.attemptText, u8"попытка 2 · осталось 1:05");

  // Before the station first ran: the slot's address, and no state.
  const TileContent idle = ContentOf(identity, nullptr, TileLatch(), false);
  EXPECT_EQ(idle.look.shape, TileShape::Idle);
  // With no snapshot there is no MAC to show, so the address from the identity stands in its
  // place.
  EXPECT_EQ(idle.link, u8"fix2 · 198.19.0.2");

  // A halted slot over a failed unit: the unit's instruction first, the halt under it.
  station::SlotSnapshot halted = FailUnderHalt("02:00:00:00:01:01");
  TileLatch failed;
  failed.Take(halted);
  const TileContent shown = ContentOf(identity, &halted, failed, false);
  EXPECT_EQ(shown.instruction, "FAIL: to reject bin");
  EXPECT_EQ(shown.note, "Slot halted: 3 fails in a row");
  EXPECT_EQ(shown.acknowledgeLabel, "Acknowledge (3)");
  // The label names the key for slot 3, but 12 is not a single digit key, so the number is left
  // out.
  EXPECT_EQ(ContentOf({12, "L", "fix11", "198.19.0.2"}, &halted, failed, true).acknowledgeLabel, u8"Подтвердить");
}

TEST(StationTexts, EveryTextInBothLanguagesAndValuesAreNeverFormats) {
  // Count ends the enumeration, so a new text is covered here as long as it is placed before it.
  for (int i = 0; i < static_cast<int>(StationText::Count); ++i) {
    EXPECT_STRNE(Text(static_cast<StationText>(i), false), "") << i;
    EXPECT_STRNE(Text(static_cast<StationText>(i), true), "") << i;
  }
  // Values go in as plain text: a "%s" given as a value comes out unchanged and is not filled in
  // turn.
  EXPECT_EQ(Fill(StationText::OfExpected, false, {"%s", "%d"}), "%s of %d");
  // Fewer values than places is allowed: the second place stays empty and the text ends after the
  // space.
  EXPECT_EQ(Fill(StationText::OfExpected, true, {"7"}), u8"7 из ");
}

}  // namespace
}  // namespace pelk::stationgui
