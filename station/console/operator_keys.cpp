/*
 * Turns terminal bytes into keys, and keys and interrupts into commands for the station.
 * KeyDecoder filters the bytes; OperatorControl takes keys one at a time and remembers how far the
 * entry of a serial has come and whether a drain or an abort was already asked for. It carries
 * nothing out itself: the caller gets a command back, with Kind::None when there is nothing to do.
 */
#include "operator_keys.h"

#include <cctype>

namespace pelk::app {
namespace {

constexpr std::size_t kDigitKeys = 9;
constexpr char kEscape = '\x1b';

// The cast is needed because tolower is undefined for negative values other than EOF.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

constexpr std::size_t kMaxSerial = 64;

// OnKey takes these letters before it looks for a slot, so a slot named Q, R or S has no letter
// key.
bool Reserved(char key) { return Lower(key) == 'q' || Lower(key) == 'r' || Lower(key) == 's'; }

// A one-letter name that is free to be its slot's key.
bool LetterKey(const std::string &name) {
  return name.size() == 1 && std::isalpha(static_cast<unsigned char>(name[0])) && !Reserved(name[0]);
}

}  // namespace

std::string SlotKeyLabel(const std::vector<std::string> &slotNames, std::size_t index) {
  // Position goes before name: a first slot called B is labelled 1, though SlotOfKey finds it by
  // its letter too.
  if (index < kDigitKeys) return std::string(1, static_cast<char>('1' + index));
  if (index < slotNames.size() && LetterKey(slotNames[index])) return slotNames[index];
  return std::string();
}

std::string KeyDecoder::Feed(const std::string &bytes) {
  std::string keys;
  for (const char byte : bytes) {
    const unsigned char c = static_cast<unsigned char>(byte);
    switch (state_) {
      case State::Text:
        if (c == kEscape) {
          state_ = State::Escape;
        } else if (c >= 0x20 && c < 0x7f) {
          keys += byte;
        } else if (c == '\r' || c == '\n') {
          keys += '\n';
        } else if (c == 0x7f || c == '\b') {
          keys += '\b';
        }
        break;
      case State::Escape:  // ESC [ ... final (CSI), ESC O x (SS3), or Alt with a key
        state_ = c == '[' ? State::Csi : c == 'O' ? State::Ss3 : State::Text;
        break;
      case State::Csi:
        // Parameter bytes lie below 0x40 and keep the state: in ESC [ 1 5 ~ the digits are
        // swallowed and the ~ ends the sequence.
        if (c >= 0x40 && c <= 0x7e) state_ = State::Text;
        break;
      case State::Ss3:
        state_ = State::Text;
        break;
    }
  }
  return keys;
}

OperatorControl::OperatorControl(std::vector<std::string> slotNames) : slotNames_(std::move(slotNames)) {}

OperatorCommand OperatorControl::OnKey(char key) {
  OperatorCommand command;
  // Must come first, so that q, r, s and the digits are plain characters while a serial is typed.
  if (entering_ != Entering::No) return Serial(key);
  if (Lower(key) == 's') {
    entering_ = Entering::Slot;
    return command;
  }
  // Once draining, q does nothing more, so pressing it twice does not abort; that takes an
  // interrupt or a close.
  if (Lower(key) == 'q') return drained_ ? command : Stop(OperatorCommand::Kind::Drain);
  if (Lower(key) == 'r') {
    command.kind = OperatorCommand::Kind::AcknowledgeStation;
    return command;
  }
  const std::size_t slot = SlotOfKey(key);
  if (slot >= slotNames_.size()) return command;
  command.kind = OperatorCommand::Kind::AcknowledgeSlot;
  command.slot = slotNames_[slot];
  return command;
}

OperatorCommand OperatorControl::Serial(char key) {
  OperatorCommand command;
  if (entering_ == Entering::Slot) {
    const std::size_t slot = SlotOfKey(key);
    if (slot >= slotNames_.size()) {
      entering_ = Entering::No;  // not a slot's key: no serial
      return command;
    }
    entrySlot_ = slotNames_[slot];
    entryText_.clear();
    entering_ = Entering::Text;
    return command;
  }
  if (key == '\n') {
    entering_ = Entering::No;
    // Enter with nothing typed cancels the entry and leaves the slot's serial alone.
    if (entryText_.empty()) return command;
    command.kind = OperatorCommand::Kind::SetSerial;
    command.slot = entrySlot_;
    command.serial = entryText_;
    return command;
  }
  if (key == '\b') {
    if (!entryText_.empty()) entryText_.pop_back();
  } else if (entryText_.size() < kMaxSerial) {
    entryText_ += key;
  }
  return command;
}

std::string OperatorControl::Entry() const {
  if (entering_ == Entering::Slot) return "serial for slot: press its key";
  if (entering_ == Entering::Text) return "serial for " + entrySlot_ + ": " + entryText_;
  return std::string();
}

// Returns slotNames_.size() for no slot. A digit is not checked here: with three slots, key 5
// gives 4, so callers must test for >= size before they index.
std::size_t OperatorControl::SlotOfKey(char key) const {
  std::size_t slot = slotNames_.size();
  if (key >= '1' && key <= '9') {
    slot = static_cast<std::size_t>(key - '1');
  } else {
    // The exact letter first; the other case when it names one slot only.
    std::size_t matches = 0;
    for (std::size_t i = 0; i < slotNames_.size(); ++i) {
      if (!LetterKey(slotNames_[i])) continue;
      if (slotNames_[i][0] == key) {
        slot = i;
        matches = 1;
        break;
      }
      if (Lower(slotNames_[i][0]) == Lower(key)) {
        slot = i;
        ++matches;
      }
    }
    if (matches != 1) slot = slotNames_.size();
  }
  return slot;
}

OperatorCommand OperatorControl::OnInterrupt() {
  return Stop(drained_ ? OperatorCommand::Kind::Abort : OperatorCommand::Kind::Drain);
}

OperatorCommand OperatorControl::OnClose() { return Stop(OperatorCommand::Kind::Abort); }

// Keeps the stop requests in order: a first interrupt gives Drain, a second Abort, and after that
// the answer is None. An abort also counts as drained.
OperatorCommand OperatorControl::Stop(OperatorCommand::Kind kind) {
  OperatorCommand command;
  if (aborted_) return command;
  drained_ = true;
  if (kind == OperatorCommand::Kind::Abort) aborted_ = true;
  command.kind = kind;
  return command;
}

}  // namespace pelk::app
