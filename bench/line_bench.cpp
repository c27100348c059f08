/*
 * Turns the engine's event stream into per-unit timing figures and a markdown table. Timeline
 * stamps each event on arrival and files it under its slot; MeasurePass then searches those marks
 * for one unit's milestones, and PrintOverheadTable reduces many units to percentiles. Events and
 * searches share the marks under one mutex, so a search may run while events still arrive.
 */
#include "line_bench.h"

#include <sys/resource.h>

#include <algorithm>

namespace pelk::station::linebench {

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Nearest rank, without interpolation: 20 values at p 0.95 give 0.95 * 19 + 0.5 = 18.55, so index
// 18 of the sorted copy. An empty list gives 0.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t index =
      std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[index];
}

void Timeline::OnEvent(const StationEvent &event) {
  bed::Recorder::OnEvent(event);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    marks_[event.slot].push_back({event.kind, event.text, Clock::now()});
  }
  // Called once the lock is released: an override may call Find or UnitRecordsSince, which take
  // the same non-recursive mutex.
  Noted(event);
}

// Marks lie in arrival order, so the first match is the earliest. On false, *at is left untouched.
bool Timeline::Find(const std::string &slot, const std::string &prefix, Clock::time_point from,
                    Clock::time_point *at) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = marks_.find(slot);
  if (found == marks_.end()) return false;
  for (const Mark &mark : found->second) {
    if (mark.at >= from && mark.text.rfind(prefix, 0) == 0) {
      *at = mark.at;
      return true;
    }
  }
  return false;
}

int Timeline::UnitRecordsSince(const std::string &slot, Clock::time_point from) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = marks_.find(slot);
  if (found == marks_.end()) return 0;
  return static_cast<int>(std::count_if(found->second.begin(), found->second.end(), [&](const Mark &mark) {
    return mark.at >= from && mark.kind == StationEvent::Kind::Unit;
  }));
}

UnitTimes MeasurePass(const Timeline &timeline, const std::string &slot, Clock::time_point inserted,
                      Clock::time_point shown, int appStartMs, int rebootMs) {
  UnitTimes times;
  Clock::time_point present, bootStart, recorded, programming;
  // Each search starts at an earlier milestone, so marks of the slot's previous unit can't match.
  // If one is missing, measured stays false and the figures 0.
  if (timeline.Find(slot, "unit present", inserted, &present) &&
      timeline.Find(slot, "programming", present, &programming) &&
      timeline.Find(slot, "boot check", present, &bootStart) && timeline.Find(slot, "pass", bootStart, &recorded)) {
    times.measured = true;
    times.detect = Ms(inserted, present);
    times.identify = times.detect;
    times.boot = Ms(bootStart, recorded);
    // The wire's part: from the check's first reply to the flash's 'E'
    // (the boot check's start), less the application's start after it.
    const double wire = Ms(programming, bootStart);
    // With insertion at 0, programming at 250, boot check at 5250, shown at 8300 and boot times of
    // 2000 and 1000 ms: 8300 - 5000 - 3000 = 300 ms.
    times.overhead = Ms(inserted, shown) - wire - appStartMs - rebootMs;
  }
  return times;
}

void PrintOverheadTable(std::FILE *out, const std::vector<UnitTimes> &units, int appStartMs) {
  std::vector<double> detect, identify, boot, leave, overhead;
  for (const UnitTimes &t : units) {
    // An unmeasured unit's zeros would pull the percentiles down.
    if (!t.measured) continue;
    detect.push_back(t.detect);
    identify.push_back(t.identify);
    boot.push_back(t.boot);
    leave.push_back(t.leave);
    overhead.push_back(t.overhead);
  }
  std::fprintf(out, "| measure | p50 | p95 |\n|---|---|---|\n");
  const auto row = [out](const std::string &name, const std::vector<double> &v) {
    std::fprintf(out, "| %s | %.0f ms | %.0f ms |\n", name.c_str(), Percentile(v, 0.5), Percentile(v, 0.95));
  };
  row("detect (link up to present)", detect);
  row("identify (link up to MAC known)", identify);
  row("boot confirmed (boot check start to pass; application start " + std::to_string(appStartMs) + " ms)", boot);
  row("leave (link down to empty)", leave);
  row("station overhead per unit (beyond the wire and the unit's boot times)", overhead);
}

// Covers all threads since the process began; the cost of a stretch is the difference of two
// calls.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A high-water mark: it doesn't fall when memory is freed.
long PeakKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace pelk::station::linebench
