// A production line simulated: the station's engine over 8 fixtures at one
// address, units arriving one after another by a fixed swap model, each a
// pelk-sim with a blank flash, 1 % loss each way, and an application that
// starts a set time after 'E' (it answers ping only then). Needs root.
//
//   station-line-bench [UNITS [FIXTURES]]        (default 200 units, 8 fixtures)
//
// Per unit it measures, from the bench's own clock and the engine's events:
//   detect    link up -> the unit is present (debounced presence)
//   identify  link up -> its MAC known (it comes with the debounced reply)
//   boot      the boot check's start (after the flash's 'E') -> the pass
//   leave     link down -> the slot shows empty again
//   overhead  link up -> pass shown, less the check and flash on the wire
//             (the session steps' own time) and the unit's boot times (its
//             boot-loader's start after 'X', its application's after 'E'):
//             what the station itself adds
// and the station's CPU time and peak memory. Prints a Markdown table.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "station_bed.h"

namespace {

using pelk::station::SlotState;
using pelk::station::StationEvent;
using pelk::station::StationSnapshot;
namespace bed = pelk::station::bed;
namespace testbed = pelk::testbed;
using Clock = std::chrono::steady_clock;

constexpr int kImageBytes = 56 * 1024;
constexpr int kAppStartMs = 1500;   // the unit's application start after 'E'
constexpr int kRebootMs = 100;      // the unit's boot-loader start after 'X'
constexpr int kAbsentMs = 1000;     // between a unit's removal and the next one's arrival
constexpr int kOperatorMs = 500;    // from "pass: remove" to the removal
constexpr int kUnitBoundMs = 120000;

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The engine's events with the bench's time of arrival, per slot.
class Timeline : public bed::Recorder {
 public:
  struct Mark {
    std::string text;
    Clock::time_point at;
  };
  void OnEvent(const StationEvent &event) override {
    bed::Recorder::OnEvent(event);
    std::lock_guard<std::mutex> lock(mutex_);
    marks_[event.slot].push_back({event.text, Clock::now()});
  }
  // The first mark of slot at or after from whose text starts with prefix.
  bool Find(const std::string &slot, const std::string &prefix, Clock::time_point from, Clock::time_point *at) const {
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

 private:
  std::map<std::string, std::vector<Mark>> marks_;
};

struct UnitTimes {
  bool passed = false;
  double detect = 0, identify = 0, boot = 0, leave = 0, overhead = 0, cycle = 0;
};

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[index];
}

// One fixture's units, one after another, by the swap model.
void RunFixture(testbed::UnitBed &unitBed, int fixture, int units, const Timeline &timeline,
                std::vector<UnitTimes> *out, std::atomic<int> *failures) {
  const std::string slot(1, static_cast<char>('A' + fixture));
  const auto state = [&](SlotState wanted) {
    return [&, wanted](const StationSnapshot &s) {
      return static_cast<int>(s.slots.size()) > fixture && s.slots[static_cast<std::size_t>(fixture)].view.state == wanted;
    };
  };
  for (int u = 0; u < units; ++u) {
    testbed::SimOptions options;
    options.pingFollowsState = true;
    options.appStartMs = kAppStartMs;
    options.bootTimeMs = kRebootMs;
    options.seed = static_cast<unsigned>(1000 * fixture + u + 1);
    options.faults = {"lose:*:1", "lose-request:*:1"};
    testbed::SimDevice sim(unitBed.UnitNs(fixture), unitBed.UnitAddr(), options);
    char mac[18];
    std::snprintf(mac, sizeof mac, "02:00:00:%02x:%02x:%02x", fixture, (u >> 8) & 0xFF, u & 0xFF);
    if (!sim.Start() || !unitBed.SetMac(fixture, 0, mac) ||
        !unitBed.SetGratuitousArp(fixture, 0, u % 2 == 1)) {
      std::fprintf(stderr, "fixture %d unit %d: cannot set up: %s\n", fixture, u, sim.Error().c_str());
      ++*failures;
      return;
    }
    const Clock::time_point inserted = Clock::now();
    unitBed.Insert(fixture);
    const bool ended = bed::WaitFor(
        timeline,
        [&](const StationSnapshot &s) { return state(SlotState::Pass)(s) || state(SlotState::Fail)(s); },
        kUnitBoundMs);
    const Clock::time_point shown = Clock::now();
    UnitTimes times;
    Clock::time_point present, bootStart, recorded, programming;
    times.passed = ended && state(SlotState::Pass)(timeline.Last());
    if (times.passed && timeline.Find(slot, "unit present", inserted, &present) &&
        timeline.Find(slot, "programming", present, &programming) &&
        timeline.Find(slot, "boot check", present, &bootStart) && timeline.Find(slot, "pass", bootStart, &recorded)) {
      times.detect = Ms(inserted, present);
      times.identify = times.detect;
      times.boot = Ms(bootStart, recorded);
      // The wire's part: from the check's first reply to the flash's 'E'
      // (the boot check's start), less the application's start after it.
      const double wire = Ms(programming, bootStart);
      times.overhead = Ms(inserted, shown) - wire - kAppStartMs - kRebootMs;
    } else {
      ++*failures;
      std::fprintf(stderr, "fixture %d unit %d: %s\n", fixture, u, ended ? "failed" : "no result in time");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kOperatorMs));
    const Clock::time_point removed = Clock::now();
    unitBed.Remove(fixture);
    if (bed::WaitFor(timeline, state(SlotState::Empty), kUnitBoundMs)) times.leave = Ms(removed, Clock::now());
    times.cycle = Ms(inserted, Clock::now());
    sim.Stop();
    out->push_back(times);
    std::this_thread::sleep_for(std::chrono::milliseconds(kAbsentMs));
  }
}

}  // namespace

int main(int argc, char **argv) {
  const int units = argc > 1 ? std::atoi(argv[1]) : 200;
  const int fixtures = argc > 2 ? std::atoi(argv[2]) : 8;
  std::string why;
  if (!testbed::NamespacesAvailable(&why)) {
    std::fprintf(stderr, "station-line-bench: %s\n", why.c_str());
    return 1;
  }
  testbed::UnitBed unitBed(fixtures);
  if (!unitBed.Ok()) {
    std::fprintf(stderr, "station-line-bench: %s\n", unitBed.Error().c_str());
    return 1;
  }
  for (int f = 0; f < fixtures; ++f) unitBed.Remove(f);  // fixtures start empty
  bed::Station station(unitBed, bed::TestImage(kImageBytes, 7));
  station.config.bootCheck.timeLimitMs = 10000;
  station.config.presence.leaveSilenceMs = 1000;
  Timeline timeline;
  std::string error;
  std::unique_ptr<pelk::station::StationEngine> engine = station.Open(unitBed, timeline, &error);
  if (!engine) {
    std::fprintf(stderr, "station-line-bench: %s\n", error.c_str());
    return 1;
  }
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const Clock::time_point start = Clock::now();
  int status = -1;
  std::thread run([&] { status = engine->Run(); });

  std::vector<std::vector<UnitTimes>> perFixture(static_cast<std::size_t>(fixtures));
  std::atomic<int> failures{0};
  std::vector<std::thread> drivers;
  for (int f = 0; f < fixtures; ++f) {
    const int share = units / fixtures + (f < units % fixtures ? 1 : 0);
    drivers.emplace_back(RunFixture, std::ref(unitBed), f, share, std::cref(timeline),
                         &perFixture[static_cast<std::size_t>(f)], &failures);
  }
  for (std::thread &driver : drivers) driver.join();
  const double wallMs = Ms(start, Clock::now());
  engine->Drain();
  run.join();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);

  std::vector<double> detect, identify, boot, leave, overhead;
  int passed = 0;
  for (const auto &list : perFixture) {
    for (const UnitTimes &t : list) {
      if (!t.passed) continue;
      ++passed;
      detect.push_back(t.detect);
      identify.push_back(t.identify);
      boot.push_back(t.boot);
      leave.push_back(t.leave);
      overhead.push_back(t.overhead);
    }
  }
  const std::vector<nlohmann::json> unitRecords = bed::Station::Units(timeline.Last().logFile);
  const int records = static_cast<int>(unitRecords.size());
  for (const nlohmann::json &record : unitRecords) {
    if (record["result"] != "pass") std::printf("not a pass: %s\n", record.dump().c_str());
  }
  std::printf("| measure | p50 | p95 |\n|---|---|---|\n");
  const auto row = [](const char *name, const std::vector<double> &v) {
    std::printf("| %s | %.0f ms | %.0f ms |\n", name, Percentile(v, 0.5), Percentile(v, 0.95));
  };
  row("detect (link up to present)", detect);
  row("identify (link up to MAC known)", identify);
  row("boot confirmed (boot check start to pass; application start 1500 ms)", boot);
  row("leave (link down to empty)", leave);
  row("station overhead per unit (beyond the wire and the unit's boot times)", overhead);
  std::printf("\n%d units on %d fixtures, %d passed, %d failed or unmeasured, %d unit records\n", units, fixtures,
              passed, failures.load(), records);
  std::printf("wall %.1f s, %.0f units per hour\n", wallMs / 1000, passed * 3600000.0 / wallMs);
  std::printf("station process CPU (engine and the bench's drivers) %.2f s (%.1f %% of one core, %.0f ms per unit), peak memory %ld KiB\n", cpu,
              100 * cpu / (wallMs / 1000), passed ? 1000 * cpu / passed : 0.0, after.ru_maxrss);
  std::printf("passes shown before their record: %d; exit status %d\n", timeline.PassesShownUnrecorded(), status);
  return failures.load() == 0 && timeline.PassesShownUnrecorded() == 0 ? 0 : 1;
}
