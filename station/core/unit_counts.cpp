#include "unit_counts.h"

namespace pelk::station {

void UnitCounts::Count(UnitResult result, int attempt, bool final) {
  if (!final) return;
  switch (result) {
    case UnitResult::Pass:
      ++passed;
      if (attempt == 1) ++firstPass;
      break;
    case UnitResult::Fail:
      ++failed;
      break;
    case UnitResult::Skipped:
      ++skipped;
      break;
    case UnitResult::Aborted:
      ++aborted;
      break;
  }
}

double UnitCounts::FirstPassYield() const {
  const int flashed = passed + failed;
  if (flashed == 0) return -1;
  return 100.0 * firstPass / flashed;
}

}  // namespace pelk::station
