/*
 * Maps each slot state to fixed colours, a symbol and a text id, from which ContentOf takes the
 * words and TilePanel the drawing.
 */
#include "tile_look.h"

namespace pelk::stationgui {
namespace {

constexpr Rgb kDarkText{0x20, 0x20, 0x20};
constexpr Rgb kLightText{0xFF, 0xFF, 0xFF};

}  // namespace

TileLook LookOf(station::SlotState state) {
  using station::SlotState;
  // Without a default branch, compilers that check switches over enumerations can point out a
  // state added later; a value outside the list falls through to the idle look.
  switch (state) {
    case SlotState::Empty:
      return {{0xD6, 0xD6, 0xD6}, kDarkText, TileShape::Socket, StationText::InsertUnit};
    case SlotState::Working:
      return {{0x15, 0x65, 0xC0}, kLightText, TileShape::Arrows, StationText::Working};
    case SlotState::Pass:
      return {{0x2E, 0x7D, 0x32}, kLightText, TileShape::Check, StationText::Pass};
    case SlotState::Fail:
      return {{0xC6, 0x28, 0x28}, kLightText, TileShape::Cross, StationText::Fail};
    case SlotState::Skipped:
      return {{0xFF, 0xB3, 0x00}, kDarkText, TileShape::Equals, StationText::AlreadyProgrammed};
    case SlotState::Halted:
      return {{0x42, 0x42, 0x42}, kLightText, TileShape::Octagon, StationText::SlotHalted};
    case SlotState::Absent:
      // Shares its colours with Empty, so the symbol and the word alone tell them apart.
      return {{0xD6, 0xD6, 0xD6}, kDarkText, TileShape::Dash, StationText::Absent};
  }
  return IdleLook();
}

TileLook IdleLook() { return {{0xEE, 0xEE, 0xEE}, {0x60, 0x60, 0x60}, TileShape::Idle, StationText::NotRunning}; }

}  // namespace pelk::stationgui
