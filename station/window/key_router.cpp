/*
 * Gathers typed characters into one burst and turns it into an action by its timing and its text.
 * OnCharacter adds to the burst, OnEnter hands it to Route, and OnTime ends it once the gap has
 * passed. Whichever way a burst ends, its text, key count and time are reset together. Route keeps
 * no state, so finished text from elsewhere can go through it too.
 */
#include "key_router.h"

namespace pelk::stationgui {
namespace {

KeyAction AcknowledgeIfWaiting(int slot, const KeyTargets &targets) {
  // The halt is tested first, so any valid slot reports it, even one with nothing to acknowledge.
  if (targets.stationHalted && slot >= 0 && slot < static_cast<int>(targets.slots.size())) {
    return {KeyAction::Kind::StationHalted, slot, ""};
  }
  if (slot < 0 || slot >= static_cast<int>(targets.acknowledgeable.size()) || !targets.acknowledgeable[slot]) {
    return {};
  }
  return {KeyAction::Kind::Acknowledge, slot, ""};
}

bool SameIgnoringCase(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds only A to Z; the bytes of other UTF-8 letters must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The slot a text names: "1".."N" or a slot's name (letters of either
// case); -1 for none.
int NamedSlot(const std::string &text, const KeyTargets &targets) {
  // Names go before numbers: if the first slot is named "2", the text "2" means that slot and not
  // the second one.
  for (std::size_t i = 0; i < targets.slots.size(); ++i) {
    if (SameIgnoringCase(text, targets.slots[i])) return static_cast<int>(i);
  }
  // At most three digits, which keeps std::stoi within range; leading zeros are accepted, so "007"
  // is slot 7.
  if (!text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos) {
    const int number = std::stoi(text);
    if (number >= 1 && number <= static_cast<int>(targets.slots.size())) return number - 1;
  }
  return -1;
}

bool IsKeyDigit(const std::string &character) {
  return character.size() == 1 && character[0] >= '1' && character[0] <= '9';
}

}  // namespace

KeyAction KeyRouter::Route(const std::string &text, const KeyTargets &targets) {
  if (text.empty()) {
    // A selected slot that is not waiting gives no action; Enter does not move on to another slot.
    if (targets.selected >= 0) return AcknowledgeIfWaiting(targets.selected, targets);
    int waiting = -1;
    for (std::size_t i = 0; i < targets.acknowledgeable.size(); ++i) {
      if (!targets.acknowledgeable[i]) continue;
      if (waiting >= 0) return {};  // more than one: which is meant is not clear
      waiting = static_cast<int>(i);
    }
    return AcknowledgeIfWaiting(waiting, targets);
  }
  const int named = NamedSlot(text, targets);
  if (named >= 0) return AcknowledgeIfWaiting(named, targets);
  // Without a selection a serial has a clear owner only when there is exactly one slot.
  if (targets.selected < 0 && targets.slots.size() != 1) return {};
  return {KeyAction::Kind::Serial, targets.selected >= 0 ? targets.selected : 0, text};
}

KeyAction KeyRouter::OnCharacter(const std::string &character, std::int64_t nowMs, const KeyTargets &targets) {
  KeyAction action;
  // A pause ends a burst: a lone number key acts; other lone text is dropped.
  if (keys_ > 0 && nowMs - lastKeyMs_ >= kBurstGapMs) action = OnTime(nowMs, targets);
  burst_ += character;
  // Counts characters, not bytes, so one multi-byte letter is still a lone key.
  ++keys_;
  lastKeyMs_ = nowMs;
  return action;
}

KeyAction KeyRouter::OnEnter(std::int64_t nowMs, const KeyTargets &targets) {
  // Enter long after a lone key is Enter on its own, after that key acted.
  if (keys_ == 1 && nowMs - lastKeyMs_ >= kBurstGapMs) {
    const KeyAction key = OnTime(nowMs, targets);
    // If the lone key did nothing, the burst is now empty and Enter goes on to Route as Enter on
    // its own.
    if (key.kind != KeyAction::Kind::None) return key;
  }
  const std::string text = burst_;
  burst_.clear();
  keys_ = 0;
  lastKeyMs_ = -1;
  return Route(text, targets);
}

KeyAction KeyRouter::OnTime(std::int64_t nowMs, const KeyTargets &targets) {
  if (keys_ == 0 || nowMs - lastKeyMs_ < kBurstGapMs) return {};
  KeyAction action;
  // The key '3' gives index 2. Longer text that was not ended by Enter is dropped below.
  if (keys_ == 1 && IsKeyDigit(burst_)) action = AcknowledgeIfWaiting(burst_[0] - '1', targets);
  burst_.clear();
  keys_ = 0;
  lastKeyMs_ = -1;
  return action;
}

// A key at 1000 ms gives 1060, the first moment at which OnTime acts.
std::int64_t KeyRouter::NextWakeMs() const { return keys_ > 0 ? lastKeyMs_ + kBurstGapMs : -1; }

}  // namespace pelk::stationgui
