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

}  // namespace
}  // namespace pelk::app
