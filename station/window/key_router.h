// What the operator's keys mean while no text field has the focus. A
// barcode scanner is a keyboard that types a whole code within a few
// milliseconds and ends it with Enter; a person presses one key. So:
//   - a number key 1-9 pressed on its own (no further key within the burst
//     gap) acknowledges that slot;
//   - a burst of keys ended by Enter that names a slot (its number or its
//     name, letters of either case) acknowledges that slot; any other burst is a serial number for
//     the selected slot;
//   - Enter on its own acknowledges the selected slot, or else the only
//     slot that waits for an acknowledgement.
// A scanned serial such as "3141" is never read as the keys 3, 1, 4, 1, so
// a scan can never acknowledge a failed unit by accident. Time comes from
// the caller, so the rules are tested on a fake clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelk::stationgui {

struct KeyTargets {
  std::vector<std::string> slots;  // the slots' names, in the order of their keys
  std::vector<bool> acknowledgeable;  // per slot: a latched fail or a halt
  int selected = -1;                  // the selected slot, or -1
  bool stationHalted = false;         // a slot's key then releases nothing: the operator is told
};

struct KeyAction {
  // StationHalted: a slot's key under the station's halt, which only the
  // banner's button releases.
  enum class Kind { None, Acknowledge, Serial, StationHalted };
  Kind kind = Kind::None;
  int slot = -1;
  std::string serial;
};

class KeyRouter {
 public:
  // Keys closer together than this belong to one scan.
  static constexpr int kBurstGapMs = 60;

  // A printable character (UTF-8).
  KeyAction OnCharacter(const std::string &character, std::int64_t nowMs, const KeyTargets &targets);
  KeyAction OnEnter(std::int64_t nowMs, const KeyTargets &targets);
  // Call once now >= NextWakeMs(): a number key left on its own acts.
  KeyAction OnTime(std::int64_t nowMs, const KeyTargets &targets);
  // -1 when nothing waits.
  std::int64_t NextWakeMs() const;

  // What a finished text (typed into the serial field, or scanned) means.
  static KeyAction Route(const std::string &text, const KeyTargets &targets);

 private:
  std::string burst_;
  int keys_ = 0;
  std::int64_t lastKeyMs_ = -1;
};

}  // namespace pelk::stationgui
