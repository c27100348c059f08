// What a fixture's tile looks like in each state: a colour to see at a
// glance, and for people who cannot tell red from green a word and a shape
// of its own per state. Plain values, no toolkit.
#pragma once

#include "slot_machine.h"
#include "station_texts.h"

namespace pelk::stationgui {

struct Rgb {
  unsigned char red = 0, green = 0, blue = 0;
  bool operator==(const Rgb &other) const {
    return red == other.red && green == other.green && blue == other.blue;
  }
};

// The tile's symbol, drawn beside its instruction.
enum class TileShape {
  Idle,     // a dot: the station is not running
  Socket,   // an empty square outline: put a unit in
  Arrows,   // two arrows in a circle: at work
  Check,    // a tick: passed
  Cross,    // an X in a square: failed
  Equals,   // "=": it holds the image already
  Octagon,  // a stop sign: halted
  Dash,     // a dash: no unit came
};

struct TileLook {
  Rgb background;
  Rgb text;
  TileShape shape = TileShape::Socket;
  StationText word = StationText::InsertUnit;
  bool operator==(const TileLook &other) const {
    return background == other.background && text == other.text && shape == other.shape && word == other.word;
  }
};

// empty neutral, working blue, pass green, fail red, skipped amber; halted
// dark, absent neutral.
TileLook LookOf(station::SlotState state);
// The look of a slot while the station does not run.
TileLook IdleLook();

}  // namespace pelk::stationgui
