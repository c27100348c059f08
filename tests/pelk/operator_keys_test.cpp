#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "operator_keys.h"

namespace pelk::app {
namespace {

using Kind = OperatorCommand::Kind;

struct KeyCase {
  char key;
  Kind kind;
  const char *slot;
};

TEST(OperatorKeys, DigitsByPositionOneLetterNamesByLetterRAndQReserved) {
  // Ten slots: "A", "b", "Line3", "7", "q", "r", then s6 .. s8, and "K" tenth.
  const std::vector<std::string> names = {"A", "b", "Line3", "7", "q", "r", "s6", "s7", "s8", "K"};
  const KeyCase cases[] = {
      {'1', Kind::AcknowledgeSlot, "A"},     {'3', Kind::AcknowledgeSlot, "Line3"},
      {'7', Kind::AcknowledgeSlot, "s6"},    // the position, not the slot named "7"
      {'4', Kind::AcknowledgeSlot, "7"},     {'9', Kind::AcknowledgeSlot, "s8"},
      {'0', Kind::None, ""},                 {'a', Kind::AcknowledgeSlot, "A"},
      {'B', Kind::AcknowledgeSlot, "b"},     {'k', Kind::AcknowledgeSlot, "K"},  // the tenth slot's only key
      {'L', Kind::None, ""},                 {'r', Kind::AcknowledgeStation, ""},
      {'R', Kind::AcknowledgeStation, ""},   {'x', Kind::None, ""},
      {' ', Kind::None, ""},                 {'q', Kind::Drain, ""},
  };
  OperatorControl control(names);
  for (const KeyCase &c : cases) {
    const OperatorCommand command = control.OnKey(c.key);
    EXPECT_EQ(command.kind, c.kind) << "key " << c.key;
    EXPECT_EQ(command.slot, c.slot) << "key " << c.key;
  }
  EXPECT_EQ(SlotKeyLabel(names, 0), "1");
  EXPECT_EQ(SlotKeyLabel(names, 9), "K");
  EXPECT_EQ(SlotKeyLabel({"1", "2", "3", "4", "5", "6", "7", "8", "9", "q"}, 9), "");
}

TEST(OperatorKeys, AnExactLetterWinsOverTheOtherCase) {
  OperatorControl control({"a", "A"});
  EXPECT_EQ(control.OnKey('a').slot, "a");
  EXPECT_EQ(control.OnKey('A').slot, "A");
}

TEST(OperatorKeys, InterruptsDrainThenAbortAndQNeverAborts) {
  OperatorControl control({"A"});
  EXPECT_EQ(control.OnKey('q').kind, Kind::Drain);
  EXPECT_EQ(control.OnKey('q').kind, Kind::None);  // a second Drain would abort the engine
  EXPECT_EQ(control.OnInterrupt().kind, Kind::Abort);
  EXPECT_EQ(control.OnInterrupt().kind, Kind::None);
  EXPECT_EQ(control.OnKey('1').kind, Kind::AcknowledgeSlot);  // keys still reach the slots

  OperatorControl interrupted({"A"});
  EXPECT_EQ(interrupted.OnInterrupt().kind, Kind::Drain);
  EXPECT_EQ(interrupted.OnInterrupt().kind, Kind::Abort);

  OperatorControl closed({"A"});
  EXPECT_EQ(closed.OnClose().kind, Kind::Abort);
  EXPECT_EQ(closed.OnInterrupt().kind, Kind::None);
}

TEST(OperatorKeys, EscapeSequencesAreNoKeysAlsoWhenSplitBetweenReads) {
  KeyDecoder decoder;
  // Up arrow, F5, an SS3 arrow, Alt-x, a tab: none is a key.
  EXPECT_EQ(decoder.Feed("1\033[A2\033[15~3\033OB4\033x5\t6"), "123456");
  // ESC [ A split over reads must not leave an 'A' that acknowledges slot A.
  EXPECT_EQ(decoder.Feed("r\033"), "r");
  EXPECT_EQ(decoder.Feed("[A"), "");
  EXPECT_EQ(decoder.Feed("\033[1;"), "");
  EXPECT_EQ(decoder.Feed("5Cq"), "q");
}

// 's', the slot's key, the serial (as a scanner types it), Enter.
TEST(OperatorKeys, ASerialGoesToTheSlotWhoseKeyFollowsS) {
  KeyDecoder decoder;
  OperatorControl control({"A", "S", "C"});
  const auto type = [&](const std::string &bytes) {
    std::vector<OperatorCommand> commands;
    for (char key : decoder.Feed(bytes)) {
      const OperatorCommand command = control.OnKey(key);
      if (command.kind != Kind::None) commands.push_back(command);
    }
    return commands;
  };
  auto commands = type("s3SN-0042x\x7f\r");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].kind, Kind::SetSerial);
  EXPECT_EQ(commands[0].slot, "C");
  EXPECT_EQ(commands[0].serial, "SN-0042");
  // A slot named S has its digit only; 's' then a key of no slot types nothing.
  commands = type("2");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].slot, "S");
  EXPECT_TRUE(type("sx1").size() == 1 && control.Entry().empty());
  // While a serial is typed its characters are no keys, and an empty one is none.
  EXPECT_TRUE(type("sa1q").empty());
  EXPECT_EQ(control.Entry(), "serial for A: 1q");
  EXPECT_EQ(type("\n").size(), 1u);
  EXPECT_TRUE(type("sa\n").empty());
  EXPECT_EQ(SlotKeyLabel({"1", "2", "3", "4", "5", "6", "7", "8", "9", "s"}, 9), "");
}

}  // namespace
}  // namespace pelk::app
