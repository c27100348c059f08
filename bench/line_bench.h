// What the line benchmarks share: the engine's events timed on the bench's
// clock, the per-unit figures and their table, the process's CPU time.
#pragma once

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "station_bed.h"

namespace pelk::station::linebench {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from, Clock::time_point to);
double Percentile(std::vector<double> values, double p);

// The engine's events with the bench's time of arrival, per slot.
class Timeline : public bed::Recorder {
 public:
  struct Mark {
    StationEvent::Kind kind;
    std::string text;
    Clock::time_point at;
  };
  void OnEvent(const StationEvent &event) override;
  // The first mark of slot at or after from whose text starts with prefix.
  bool Find(const std::string &slot, const std::string &prefix, Clock::time_point from, Clock::time_point *at) const;
  // The unit records told for slot from `from` on.
  int UnitRecordsSince(const std::string &slot, Clock::time_point from) const;

 protected:
  // Called on the engine's thread for each event, under no lock.
  virtual void Noted(const StationEvent &) {}

 private:
  std::map<std::string, std::vector<Mark>> marks_;
};

// One unit's figures, from its insertion to the slot's empty after it.
struct UnitTimes {
  bool measured = false;  // a pass with every mark found
  double detect = 0, identify = 0, boot = 0, leave = 0, overhead = 0;
};

// Measures a unit that the slot showed passed at `shown`: the wire's part
// (the check's first reply to the flash's 'E') and the unit's boot times
// come off the overhead.
UnitTimes MeasurePass(const Timeline &timeline, const std::string &slot, Clock::time_point inserted,
                      Clock::time_point shown, int appStartMs, int rebootMs);

// The overhead table's rows, for the units measured.
void PrintOverheadTable(std::FILE *out, const std::vector<UnitTimes> &units, int appStartMs);

// This process's CPU time (user and system), in seconds, and its peak memory in KiB.
double CpuSeconds();
long PeakKib();

}  // namespace pelk::station::linebench
