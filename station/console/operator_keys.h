// What the operator's keys and interrupts ask of the running station,
// without a terminal: a slot's key acknowledges it, 'r' the station's halt,
// 'q' drains; 's', a slot's key, a serial number and Enter (a scanner types
// the number and Enter) give the slot's unit its serial; Ctrl-C drains, and
// once draining, aborts.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pelk::app {

struct OperatorCommand {
  enum class Kind { None, AcknowledgeSlot, AcknowledgeStation, Drain, Abort, SetSerial };
  Kind kind = Kind::None;
  std::string slot;    // AcknowledgeSlot, SetSerial: the slot's name
  std::string serial;  // SetSerial
};

// The key that acknowledges slot `index` of these slots: its position 1..9,
// or else its name when that is one letter other than q, r and s; empty when
// it has none (then `pelk station --ack` does it).
std::string SlotKeyLabel(const std::vector<std::string> &slotNames, std::size_t index);

// The printable keys in the bytes a terminal sends, Enter as '\n' and
// Backspace as '\b': escape sequences (arrow and function keys, Alt with a
// key) and other control characters are dropped, also when a sequence is
// split between two reads.
class KeyDecoder {
 public:
  std::string Feed(const std::string &bytes);

 private:
  enum class State { Text, Escape, Csi, Ss3 };
  State state_ = State::Text;
};

class OperatorControl {
 public:
  explicit OperatorControl(std::vector<std::string> slotNames);

  // A key pressed: digits by position, a one-letter name by letter (either
  // case), 'r', 'q' and 's'; while a serial is typed, its characters.
  OperatorCommand OnKey(char key);
  // "serial for A: 1234", while one is typed; else empty.
  std::string Entry() const;
  // Ctrl-C, SIGTERM: the first drains, the next aborts ('q' counts as a drain).
  OperatorCommand OnInterrupt();
  // Closing the console, a hang-up: abort at once.
  OperatorCommand OnClose();

 private:
  OperatorCommand Stop(OperatorCommand::Kind kind);
  std::size_t SlotOfKey(char key) const;
  OperatorCommand Serial(char key);

  enum class Entering { No, Slot, Text };
  Entering entering_ = Entering::No;
  std::string entrySlot_, entryText_;

  std::vector<std::string> slotNames_;
  bool drained_ = false;
  bool aborted_ = false;
};

}  // namespace pelk::app
