#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "captured_stream.h"
#include "station_view.h"

namespace pelk::app {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using station::SlotSnapshot;
using station::SlotState;
using station::StationSnapshot;

// Sixteen different digits repeated, so that the place where a shortened hash was cut can be read
// off.
const std::string kHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// All slots share one address and differ by interface, "A" giving "ethA". Halt, latch, serials and
// counters keep their defaults until a test sets them.
SlotSnapshot Slot(const std::string &name, SlotState state, const std::string &instruction) {
  SlotSnapshot slot;
  slot.name = name;
  slot.interface = "eth" + name;
  slot.address = "192.168.15.20";
  slot.view.state = state;
  slot.view.instruction = instruction;
  return slot;
}

// A line at work: A flashing, B passed, C failed and latched, D empty.
StationSnapshot Line() {
  StationSnapshot snapshot;
  snapshot.stationId = "line1-st3";
  snapshot.image.name = "fw.hex";
  snapshot.image.sha256 = kHash;
  snapshot.image.pinned = true;
  SlotSnapshot a = Slot("A", SlotState::Working, "do not remove");
  a.view.mac = "02:00:00:00:01:07";
  a.view.step = "write";
  // 1024 of 4096 is the "write 25%" that the slot line must show.
  a.view.done = 1024;
  a.view.total = 4096;
  a.view.attempt = 2;
  SlotSnapshot b = Slot("B", SlotState::Pass, "pass: remove");
  b.view.attempt = 1;
  SlotSnapshot c = Slot("C", SlotState::Fail, "FAIL: to reject bin");
  c.view.attempt = 2;
  c.lastStep = "verify";
  c.lastError = "differs at 0x0100";
  snapshot.slots = {a, b, c, Slot("D", SlotState::Empty, "insert unit")};
  snapshot.counts.passed = 3;
  snapshot.counts.failed = 1;
  snapshot.counts.skipped = 2;
  snapshot.counts.firstPass = 3;
  snapshot.counts.expect = 10;
  snapshot.unitsPerHour = 42.5;
  return snapshot;
}

TEST(StationView, HeaderShowsTheImageCountsYieldRateAndTarget) {
  const std::vector<std::string> header = StationHeaderLines(Line());
  ASSERT_EQ(header.size(), 2u);
  // Together these demand exactly twelve digits of the hash: the space after "ab" ends it there,
  // and the thirteenth digit, "c", must not appear.
  EXPECT_THAT(header[0], AllOf(HasSubstr("line1-st3"), HasSubstr("fw.hex 0123456789ab "), Not(HasSubstr("0123456789abc")),
                               HasSubstr("(pinned)")));
  // The yield is 3 first passes of the 3 + 1 units that passed or failed, 75%; counting the 2
  // skipped would give 50%. Progress towards the target does count them: 3 + 1 + 2 is 6 of 10.
  EXPECT_EQ(header[1], "pass 3  fail 1  skipped 2  first-pass yield 75%  42.5 units/h  6 of 10");

  StationSnapshot overridden = Line();  // --override-pin: the released pin does not hold
  // The pinned flag stays set from Line(), so the override has to take precedence over it.
  overridden.image.pinOverridden = true;
  EXPECT_THAT(StationHeaderLines(overridden)[0], AllOf(HasSubstr("(PIN OVERRIDDEN)"), Not(HasSubstr("(pinned)"))));

  StationSnapshot fresh;  // nothing flashed yet, no target, no rate
  fresh.unitsPerHour = -1;
  // With no units there is nothing to divide by, so the yield is a dash, as is a rate of -1;
  // without a target the "of" part is left out altogether.
  EXPECT_EQ(StationCountsLine(fresh), "pass 0  fail 0  skipped 0  first-pass yield -  - units/h");
}

TEST(StationView, OneLinePerSlotWithItsKeyInstructionProgressAndWhyItFailed) {
  // No colour, and 200 columns so that nothing is cut.
  const std::vector<std::string> lines = StationScreenLines(Line(), false, 200);
  ASSERT_EQ(lines.size(), 6u);  // two of header, four slots, no banner
  EXPECT_THAT(lines[2], AllOf(::testing::StartsWith("1  A "), HasSubstr("ethA"), HasSubstr("02:00:00:00:01:07"),
                              HasSubstr("do not remove"), HasSubstr("write 25%"), HasSubstr("attempt 2")));
  EXPECT_THAT(lines[3], AllOf(::testing::StartsWith("2  B "), HasSubstr("pass: remove")));
  EXPECT_THAT(lines[4], AllOf(HasSubstr("FAIL: to reject bin"), HasSubstr("press 3 to acknowledge"),
                              HasSubstr("verify: differs at 0x0100")));
  // An empty slot has no MAC address and shows a dash in that column. Nothing may follow the
  // instruction, not even padding.
  EXPECT_THAT(lines[5], AllOf(::testing::StartsWith("4  D "), HasSubstr(" -  "), ::testing::EndsWith("insert unit")));
  // The columns line up: every instruction starts at one column.
  const std::size_t column = lines[2].find("do not remove");
  EXPECT_EQ(lines[3].find("pass: remove"), column);
  EXPECT_EQ(lines[5].find("insert unit"), column);
}

// A slot's line shows its unit's serial, and one scanned for the next unit.
TEST(StationView, SerialsLandOnTheirUnitsLine) {
  StationSnapshot snapshot = Line();
  snapshot.slots[0].view.serial = "SN-41";
  snapshot.slots[1].view.serial = "SN-42";
  // The scanned text ends in a raw ESC byte. It has to come out as the visible characters \x1B,
  // because a terminal would act on the byte itself.
  snapshot.slots[1].view.nextSerial = "SN-43\x1b";
  const std::vector<std::string> lines = StationScreenLines(snapshot, false, 200);
  EXPECT_THAT(lines[2], AllOf(HasSubstr("attempt 2  serial SN-41"), Not(HasSubstr("next:"))));
  EXPECT_THAT(lines[3], ::testing::EndsWith("serial SN-42  next: SN-43\\x1B"));
}

TEST(StationView, ColoursByStateUnlessNoColourAndLinesAreCutWithoutCountingEscapes) {
  StationSnapshot snapshot = Line();
  snapshot.slots.push_back(Slot("E", SlotState::Skipped, "already programmed"));
  const std::vector<std::string> coloured = StationScreenLines(snapshot, true, 200);
  EXPECT_THAT(coloured[2], HasSubstr("\033[34mdo not remove\033[m"));        // blue: working
  EXPECT_THAT(coloured[3], HasSubstr("\033[32mpass: remove\033[m"));         // green
  EXPECT_THAT(coloured[4], HasSubstr("\033[31mFAIL: to reject bin\033[m"));  // red
  EXPECT_THAT(coloured[5], Not(HasSubstr("\033[")));                         // empty: plain
  EXPECT_THAT(coloured[6], HasSubstr("\033[33malready programmed\033[m"));   // amber: skipped

  for (const std::string &line : StationScreenLines(snapshot, false, 200)) EXPECT_THAT(line, Not(HasSubstr("\033")));

  // Cut to 40 columns: the plain line's first 40 characters, the colour
  // closed wherever the cut falls.
  const std::vector<std::string> plain = StationScreenLines(snapshot, false, 40);
  // The same cut with colour: the width applies to visible characters, so a coloured line may hold
  // more than 40 bytes.
  const std::vector<std::string> narrow = StationScreenLines(snapshot, true, 40);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    EXPECT_LE(plain[i].size(), 40u);
    std::string visible = narrow[i];
    for (const char *escape : {"\033[34m", "\033[32m", "\033[31m", "\033[33m", "\033[m"}) {
      // Each erase shifts the rest of the string, so the search starts over until no copy of this
      // escape is left.
      for (std::size_t at = visible.find(escape); at != std::string::npos; at = visible.find(escape)) {
        visible.erase(at, std::string(escape).size());
      }
    }
    EXPECT_EQ(visible, plain[i]);
    // Every colour used starts with ESC [3 and the reset does not, so equal counts mean that each
    // colour opened is closed, also where the cut falls inside the instruction.
    EXPECT_EQ(Count(narrow[i], "\033[3"), Count(narrow[i], "\033[m")) << narrow[i];
  }
}

TEST(StationView, HaltsShowTheirReasonAndHowToResume) {
  StationSnapshot snapshot = Line();
  snapshot.slots[3] = Slot("D", SlotState::Halted, "halted: 3 fails in a row");
  snapshot.halt.halted = true;
  snapshot.halt.reason = "5 fails in a row";
  const std::vector<std::string> lines = StationScreenLines(snapshot, true, 200);
  // A halted slot is red like a failed one, and its key is its position: D is the fourth.
  EXPECT_THAT(lines[5], AllOf(HasSubstr("\033[31mhalted: 3 fails in a row\033[m"), HasSubstr("press 4 to acknowledge")));
  EXPECT_THAT(lines.back(), AllOf(HasSubstr("STATION HALTED: 5 fails in a row"), HasSubstr("press r to resume"),
                                  HasSubstr("pelk station --ack-station")));

  // Beyond nine slots only a one-letter name is a key; else another shell acknowledges.
  snapshot.halt.halted = false;
  snapshot.slots.clear();
  for (int i = 0; i < 9; ++i) snapshot.slots.push_back(Slot("s" + std::to_string(i), SlotState::Empty, "insert unit"));
  snapshot.slots.push_back(Slot("K", SlotState::Halted, "halted: duplicate address"));
  snapshot.slots.push_back(Slot("long", SlotState::Fail, "FAIL: to reject bin"));
  const std::vector<std::string> many = StationScreenLines(snapshot, false, 200);
  EXPECT_THAT(many[11], AllOf(::testing::StartsWith("K  K "), HasSubstr("press K to acknowledge")));
  EXPECT_THAT(many[12], HasSubstr("pelk station --ack long"));
}

// A latched fail stays FAIL under a halt and after the station resumes:
// its key acknowledges the unit first, and a halt over it is told beside.
TEST(StationView, ALatchedFailStaysFailUnderAHaltAndAfterTheResume) {
  StationSnapshot snapshot = Line();
  snapshot.slots[2].failLatched = true;
  // The slot's view keeps the state Fail; the halt is held beside it, in the slot and in the
  // station, and both have to be cleared for the resume.
  snapshot.slots[2].halt = {true, "station halted: 5 fails in a row"};
  snapshot.halt = {true, "5 fails in a row"};
  for (bool resumed : {false, true}) {
    if (resumed) {
      snapshot.halt = station::StationHalt();
      snapshot.slots[2].halt = station::StationHalt();
    }
    const std::vector<std::string> lines = StationScreenLines(snapshot, false, 200);
    EXPECT_THAT(lines[4], AllOf(HasSubstr("FAIL: to reject bin"), HasSubstr("press 3 to acknowledge"),
                                HasSubstr("differs at 0x0100")))
        << resumed;
    // "halted" must be on the line in the first round and gone in the second: its absence has to
    // equal resumed.
    EXPECT_EQ(lines[4].find("halted") == std::string::npos, resumed) << lines[4];
  }
}

TEST(StationView, DrainAndAbortAreShownUntilTheEnd) {
  StationSnapshot snapshot = Line();
  snapshot.draining = true;
  EXPECT_THAT(StationScreenLines(snapshot, false, 200).back(), HasSubstr("Ctrl-C again aborts"));
  // draining is still set, so this also shows that the abort message wins over the drain message.
  snapshot.aborting = true;
  EXPECT_THAT(StationScreenLines(snapshot, false, 200).back(), HasSubstr("aborting"));
  snapshot.aborting = false;
  snapshot.finished = true;
  // Once finished the banner goes although draining is still true, which leaves 2 header lines and
  // 4 slots.
  EXPECT_EQ(StationScreenLines(snapshot, false, 200).size(), 6u);
}

TEST(StationView, EventLinesNameTheSlotOrTheStationAndShowNoControlBytes) {
  station::StationEvent event;
  event.slot = "A";
  event.kind = station::StationEvent::Kind::Unit;
  event.text = "pass (attempt 1) 02:00:00:00:01:07";
  EXPECT_EQ(StationEventLine(event, "12:34:56"), "12:34:56 slot A: pass (attempt 1) 02:00:00:00:01:07");
  // An event without a slot belongs to the station. The kind matters too: a warning gets a
  // "warning: " prefix, while the unit event above has none.
  event.slot.clear();
  event.kind = station::StationEvent::Kind::Warning;
  event.text = "bad\033[2Jtext";
  EXPECT_EQ(StationEventLine(event, "00:00:01"), "00:00:01 station: warning: bad\\x1B[2Jtext");
  const std::string clock = ClockOfDay(0);  // a whole minute in every time zone
  ASSERT_EQ(clock.size(), 8u);
  // Joins the first colon with the last three characters, ":00". The hour and minute are left out
  // because they depend on the time zone.
  EXPECT_EQ(clock.substr(2, 1) + clock.substr(5), "::00") << clock;
}

TEST(StationConsole, LiveRedrawsInPlaceAtMostTenTimesASecondWithEventsScrollingAbove) {
  Captured out;
  const auto console = MakeStationConsole(out.File(), true, false);
  StationSnapshot snapshot = Line();
  // The redraw limit is measured by the snapshot's nowMs, so the test needs no waiting: after the
  // drawing at 1000, 1050 is dropped and 1100, a full 100 ms later, is drawn.
  snapshot.nowMs = 1000;
  console->OnSnapshot(snapshot);
  const std::string first = out.Take();
  EXPECT_EQ(first.find('\033'), std::string::npos) << "nothing drawn yet to go back over";
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 6);

  snapshot.nowMs = 1050;  // too soon
  console->OnSnapshot(snapshot);
  EXPECT_EQ(out.Take(), "");
  snapshot.nowMs = 1100;
  console->OnSnapshot(snapshot);
  // Cursor up six lines, back to the first column, clear to the end of the screen. The 6 must
  // equal the number of lines drawn last, or remains of the old picture would stay. rfind with
  // position 0 tests for a prefix.
  EXPECT_EQ(out.Take().rfind("\033[6A\r\033[J", 0), 0u);

  station::StationEvent info, unit;
  info.text = "write";
  console->OnEvent(info);  // the picture shows the steps already
  EXPECT_EQ(out.Take(), "");
  unit.kind = station::StationEvent::Kind::Unit;
  unit.slot = "B";
  unit.text = "pass (attempt 1)";
  console->OnEvent(unit);
  const std::string scrolled = out.Take();
  EXPECT_EQ(scrolled.rfind("\033[6A\r\033[J", 0), 0u);
  // The event takes the place of the old picture and the picture is drawn again right below it, so
  // earlier events scroll up and the picture stays at the bottom. This happens at once, without
  // waiting for a new snapshot.
  EXPECT_THAT(scrolled, HasSubstr(" slot B: pass (attempt 1)\nstation line1-st3"));

  // Only 10 ms after the last snapshot drawn, which would be too soon for any but the finished
  // one.
  snapshot.nowMs = 1110;  // the end is drawn whenever it comes
  snapshot.finished = true;
  console->OnSnapshot(snapshot);
  EXPECT_THAT(out.Take(), HasSubstr("pass 3  fail 1"));
}

TEST(StationConsole, PlainWritesTheHeaderOnceALinePerEventAndTheCountsAtTheEnd) {
  Captured out;
  const auto console = MakeStationConsole(out.File(), false, true);
  StationSnapshot snapshot = Line();
  console->OnSnapshot(snapshot);
  console->OnSnapshot(snapshot);
  station::StationEvent event;
  event.slot = "A";
  event.text = "write";
  // This event has the default kind, which the live console leaves out; here it gets a line, since
  // no picture shows the step.
  console->OnEvent(event);
  snapshot.finished = true;
  console->OnSnapshot(snapshot);
  // A repeated final snapshot must not write the counts a second time.
  console->OnSnapshot(snapshot);
  const std::string text = out.Take();
  EXPECT_EQ(text.find('\033'), std::string::npos);
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 3u) << text;
  EXPECT_THAT(lines[0], ::testing::StartsWith("station line1-st3 "));
  EXPECT_THAT(lines[1], ::testing::EndsWith(" slot A: write"));
  // The clock's digits vary from run to run, so only the length of the line is compared.
  EXPECT_EQ(lines[1].size(), std::string("HH:MM:SS slot A: write").size());
  EXPECT_THAT(lines[2], ::testing::StartsWith("pass 3  fail 1  skipped 2 "));
}

}  // namespace
}  // namespace pelk::app
