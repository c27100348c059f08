// What the operator's keys and interrupts ask of the running station,
// without a terminal: a slot's key acknowledges it, 'r' the station's halt,
// 'q' drains; Ctrl-C drains, and once draining, aborts.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pelk::app {

struct OperatorCommand {
  enum class Kind { None, AcknowledgeSlot, AcknowledgeStation, Drain, Abort };
  Kind kind = Kind::None;
  std::string slot;  // AcknowledgeSlot: the slot's name
};

// The key that acknowledges slot `index` of these slots: its position 1..9,
// or else its name when that is one letter other than q and r; empty when
// it has none (then `pelk station --ack` does it).
std::string SlotKeyLabel(const std::vector<std::string> &slotNames, std::size_t index);

// The printable keys in the bytes a terminal sends: escape sequences (arrow
// and function keys, Alt with a key) and control characters are dropped,
// also when a sequence is split between two reads.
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
  // case), 'r' and 'q'.
  OperatorCommand OnKey(char key);
  // Ctrl-C, SIGTERM: the first drains, the next aborts ('q' counts as a drain).
  OperatorCommand OnInterrupt();
  // Closing the console, a hang-up: abort at once.
  OperatorCommand OnClose();

 private:
  OperatorCommand Stop(OperatorCommand::Kind kind);

  std::vector<std::string> slotNames_;
  bool drained_ = false;
  bool aborted_ = false;
};

}  // namespace pelk::app
