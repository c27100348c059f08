#include "station_rules.h"

namespace pelk::station {

StationRules::StationRules(StopRules rules, std::size_t slots) : rules_(rules), slotFailsInRow_(slots, 0) {}

RulesFired StationRules::OnUnitRecord(std::size_t slot, UnitResult result, bool final) {
  RulesFired fired;
  if (!final || result == UnitResult::Aborted) return fired;
  int &row = slotFailsInRow_.at(slot);
  if (result != UnitResult::Fail) {
    row = 0;
    stationFailsInRow_ = 0;
    return fired;
  }
  ++row;
  ++stationFailsInRow_;
  if (rules_.slotConsecutiveFails > 0 && row >= rules_.slotConsecutiveFails) {
    fired.slot = std::to_string(row) + " failed units in a row in this slot";
  }
  if (rules_.stationConsecutiveFails > 0 && stationFailsInRow_ >= rules_.stationConsecutiveFails) {
    fired.station = std::to_string(stationFailsInRow_) + " failed units in a row in the station";
  }
  return fired;
}

void StationRules::ResetSlot(std::size_t slot) { slotFailsInRow_.at(slot) = 0; }

void StationRules::ResetStation() { stationFailsInRow_ = 0; }

}  // namespace pelk::station
