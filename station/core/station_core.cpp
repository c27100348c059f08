#include "station_core.h"

namespace pelk::station {

StationCore::StationCore(StopRules rules, std::size_t slots, int expect) : rules_(rules, slots), slots_(slots) {
  counts_.expect = expect;
}

void StationCore::Restore(const UnitCounts &fromLog) { static_cast<UnitCounts &>(counts_) = fromLog; }

void StationCore::Push(CoreAction::Kind kind, std::size_t slot, const std::string &reason) {
  CoreAction action;
  action.kind = kind;
  action.slot = slot;
  action.reason = reason;
  actions_.push_back(std::move(action));
}

bool StationCore::PopAction(CoreAction *action) {
  if (actions_.empty()) return false;
  *action = std::move(actions_.front());
  actions_.pop_front();
  return true;
}

void StationCore::OnUnitRecord(std::size_t slot, const UnitRecord &record, std::int64_t startedMs) {
  if (firstStartMs_ < 0 || startedMs < firstStartMs_) firstStartMs_ = startedMs;
  counts_.Count(record.result, record.attempt, record.finalAttempt);
  if (!record.finalAttempt) return;
  if (record.result != UnitResult::Aborted) ++unitsSinceStart_;
  Slot &state = slots_.at(slot);
  if (record.result == UnitResult::Fail) {
    state.latched = true;
    state.latchedUnit = record.unit;
    state.latchedError = record.error.value_or("");
  }
  const RulesFired fired = rules_.OnUnitRecord(slot, record.result, record.finalAttempt);
  // Decided whatever else halts: a slot's rule that fires under the
  // station's halt still holds the slot once the station resumes.
  if (!fired.slot.empty()) HaltSlot(slot, fired.slot);
  if (!fired.station.empty()) HaltStation(fired.station);
}

void StationCore::HaltSlot(std::size_t slot, const std::string &reason) {
  StationHalt &halt = slots_.at(slot).halt;
  if (halt.halted) return;
  halt = {true, reason};
  Push(CoreAction::Kind::HaltSlot, slot, reason);
}

void StationCore::HaltStation(const std::string &reason) {
  if (station_.halted) return;
  station_ = {true, reason};
  Push(CoreAction::Kind::HaltStation, 0, reason);
}

void StationCore::OnLogFailure(const std::string &error) { HaltStation("the log cannot be written: " + error); }

void StationCore::OnDiskNearlyFull(const std::string &what) { HaltStation("the disk is nearly full: " + what); }

void StationCore::OnStreamProblem(const std::string &reason) { HaltStation(reason); }

bool StationCore::Acknowledge(std::size_t slot) {
  Slot &state = slots_.at(slot);
  if (state.latched) {
    // Its own acknowledgement: the fail, and nothing else.
    state.latched = false;
    Push(CoreAction::Kind::ReleaseFail, slot, state.latchedError);
    actions_.back().mac = state.latchedUnit.mac;
    actions_.back().serial = state.latchedUnit.serial;
    return true;
  }
  if (state.halt.halted) {
    const std::string reason = state.halt.reason;
    state.halt = StationHalt();
    rules_.ResetSlot(slot);
    Push(CoreAction::Kind::ReleaseHalt, slot, reason);
    return true;
  }
  return false;
}

bool StationCore::Resume() {
  if (!station_.halted) return false;
  const std::string reason = station_.reason;
  station_ = StationHalt();
  rules_.ResetStation();
  Push(CoreAction::Kind::Resume, 0, reason);
  return true;
}

bool StationCore::MayStartUnit(std::size_t slot) const {
  const Slot &state = slots_.at(slot);
  return !station_.halted && !state.halt.halted && !state.latched;
}

SlotView StationCore::Shown(std::size_t slot, const SlotView &machine) const {
  const Slot &state = slots_.at(slot);
  SlotView view = machine;
  if (state.latched) {
    view.state = SlotState::Fail;
    view.instruction = SlotInstruction(SlotState::Fail);
    view.step.clear();
    return view;
  }
  // A unit in progress finishes first; a slot that finished (--once, a
  // drain) keeps its last look.
  if (machine.state == SlotState::Working || machine.finished) return view;
  const StationHalt halt = HaltOver(slot);
  if (halt.halted) {
    view.state = SlotState::Halted;
    view.instruction = std::string(SlotInstruction(SlotState::Halted)) + ": " + halt.reason;
  }
  return view;
}

StationHalt StationCore::HaltOver(std::size_t slot) const {
  const StationHalt &own = slots_.at(slot).halt;
  if (own.halted || !station_.halted) return own;
  return {true, "station halted: " + station_.reason};
}

double StationCore::UnitsPerHour(std::int64_t nowMs) const {
  constexpr std::int64_t kMinute = 60 * 1000;
  if (firstStartMs_ < 0 || nowMs - firstStartMs_ < kMinute) return -1;
  return unitsSinceStart_ * 3600000.0 / static_cast<double>(nowMs - firstStartMs_);
}

}  // namespace pelk::station
