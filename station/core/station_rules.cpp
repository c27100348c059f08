#include "station_rules.h"

namespace pelk::station {

double StationCounts::FirstPassYield() const {
  const int flashed = passed + failed;
  if (flashed == 0) return -1;
  return 100.0 * firstPass / flashed;
}

StationRules::StationRules(StopRules rules, std::size_t slots, int expect) : rules_(rules), slots_(slots) {
  counts_.expect = expect;
}

std::string StationRules::OnUnitRecord(std::size_t slot, UnitResult result, int attempt, bool unitDone,
                                       std::int64_t startedMs) {
  if (firstStartMs_ < 0 || startedMs < firstStartMs_) firstStartMs_ = startedMs;
  if (!unitDone) return std::string();
  ++unitsSinceStart_;
  Slot &row = slots_.at(slot);
  if (result != UnitResult::Fail) {
    if (result == UnitResult::Pass) {
      ++counts_.passed;
      if (attempt == 1) ++counts_.firstPass;
    } else {
      ++counts_.skipped;
    }
    row.failsInRow = 0;
    stationFailsInRow_ = 0;
    return std::string();
  }
  ++counts_.failed;
  ++row.failsInRow;
  ++stationFailsInRow_;
  if (rules_.stationConsecutiveFails > 0 && stationFailsInRow_ >= rules_.stationConsecutiveFails &&
      !station_.halted) {
    station_ = {true, std::to_string(stationFailsInRow_) + " failed units in a row in the station"};
  }
  if (rules_.slotConsecutiveFails > 0 && row.failsInRow >= rules_.slotConsecutiveFails && !row.halt.halted) {
    row.halt = {true, std::to_string(row.failsInRow) + " failed units in a row in this slot"};
    return row.halt.reason;
  }
  return std::string();
}

void StationRules::OnLogFailure(const std::string &error) {
  station_ = {true, "the log cannot be written: " + error};
}

void StationRules::OnDiskNearlyFull(const std::string &what) { station_ = {true, "the disk is nearly full: " + what}; }

void StationRules::OnStreamProblem(const std::string &reason) { station_ = {true, reason}; }

void StationRules::Restore(const StationCounts &counts) {
  const int expect = counts_.expect;
  counts_ = counts;
  counts_.expect = expect;
}

bool StationRules::MayStartUnit(std::size_t slot) const { return !station_.halted && !slots_.at(slot).halt.halted; }

void StationRules::AcknowledgeStation() {
  station_ = StationHalt();
  stationFailsInRow_ = 0;
}

void StationRules::AcknowledgeSlot(std::size_t slot) {
  Slot &row = slots_.at(slot);
  row.halt = StationHalt();
  row.failsInRow = 0;
}

double StationRules::UnitsPerHour(std::int64_t nowMs) const {
  constexpr std::int64_t kMinute = 60 * 1000;
  if (firstStartMs_ < 0 || nowMs - firstStartMs_ < kMinute) return -1;
  return unitsSinceStart_ * 3600000.0 / static_cast<double>(nowMs - firstStartMs_);
}

}  // namespace pelk::station
