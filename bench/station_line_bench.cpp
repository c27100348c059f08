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
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "line_bench.h"

namespace {

using pelk::station::SlotState;
using pelk::station::StationSnapshot;
using namespace pelk::station::linebench;
namespace bed = pelk::station::bed;
namespace testbed = pelk::testbed;

constexpr int kImageBytes = 56 * 1024;
constexpr int kAppStartMs = 1500;   // the unit's application start after 'E'
constexpr int kRebootMs = 100;      // the unit's boot-loader start after 'X'
constexpr int kAbsentMs = 1000;     // between a unit's removal and the next one's arrival
constexpr int kOperatorMs = 500;    // from "pass: remove" to the removal
constexpr int kUnitBoundMs = 120000;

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
    const bool passed = ended && state(SlotState::Pass)(timeline.Last());
    UnitTimes times;
    if (passed) times = MeasurePass(timeline, slot, inserted, shown, kAppStartMs, kRebootMs);
    if (!times.measured) {
      ++*failures;
      std::fprintf(stderr, "fixture %d unit %d: %s\n", fixture, u, ended ? "failed" : "no result in time");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kOperatorMs));
    const Clock::time_point removed = Clock::now();
    unitBed.Remove(fixture);
    if (bed::WaitFor(timeline, state(SlotState::Empty), kUnitBoundMs)) times.leave = Ms(removed, Clock::now());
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
  const double cpuBefore = CpuSeconds();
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
  const double cpu = CpuSeconds() - cpuBefore;

  std::vector<UnitTimes> all;
  for (const auto &list : perFixture) all.insert(all.end(), list.begin(), list.end());
  const int passed = static_cast<int>(std::count_if(all.begin(), all.end(), [](const UnitTimes &t) { return t.measured; }));
  const std::vector<nlohmann::json> unitRecords = bed::Station::Units(timeline.Last().logFile);
  const int records = static_cast<int>(unitRecords.size());
  for (const nlohmann::json &record : unitRecords) {
    if (record["result"] != "pass") std::printf("not a pass: %s\n", record.dump().c_str());
  }
  PrintOverheadTable(stdout, all, kAppStartMs);
  std::printf("\n%d units on %d fixtures, %d passed, %d failed or unmeasured, %d unit records\n", units, fixtures,
              passed, failures.load(), records);
  std::printf("wall %.1f s, %.0f units per hour\n", wallMs / 1000, passed * 3600000.0 / wallMs);
  std::printf("station process CPU (engine and the bench's drivers) %.2f s (%.1f %% of one core, %.0f ms per unit), peak memory %ld KiB\n", cpu,
              100 * cpu / (wallMs / 1000), passed ? 1000 * cpu / passed : 0.0, PeakKib());
  std::printf("passes shown before their record: %d; exit status %d\n", timeline.PassesShownUnrecorded(), status);
  return failures.load() == 0 && timeline.PassesShownUnrecorded() == 0 ? 0 : 1;
}
