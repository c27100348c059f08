// The station's window under load: 16 fixtures, 16 units flashed at once,
// every tile updating. Runs the same units (blank each time, 56 KiB image)
// in turn through the window on its engine thread and through `pelk
// station --once` headless (its view as plain lines into a pipe), and
// reports:
//   - the window's GUI thread: its busiest second, as a share of one core
//     (sampled once a second from its CPU clock by a thread of its own);
//   - each run's wall time, from the log: station_start to the last unit's
//     record, so both front ends are timed by the same records;
//   - the snapshots the window showed per second.
// The units are the line benchmark's (station_line_bench.cpp). Needs root
// (namespaces) and Xvfb. Prints a Markdown table.
//
//   station-window-bench [ROUNDS]     (default 3: window and headless, in turn;
//                                      bench/station_window_bench.sh runs 5)
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "production_log.h"
#include "station_bed.h"
#include "station_config_writer.h"
#include "station_frame.h"
#include <wx/evtloop.h>
#include <wx/timer.h>

#include "wx_pump.h"
#include "wx_session.h"
#include "xvfb_display.h"

namespace {

namespace bed = pelk::station::bed;
namespace testbed = pelk::testbed;
using pelk::guitest::Pump;
using pelk::guitest::WaitFor;
using pelk::stationgui::StationFrame;

constexpr int kFixtures = 16;
constexpr int kImageBytes = 56 * 1024;
constexpr int kRunBoundMs = 180000;

struct Run {
  double wallMs = -1;           // station_start to the last unit record
  double busiestSecond = -1;    // the GUI thread's, in % of one core
  double snapshotsPerSecond = -1;
  int passed = 0;
};

// From the log: the run's length and its passes.
void FromLog(const std::string &folder, Run *run) {
  std::error_code missing;
  for (const auto &entry : std::filesystem::directory_iterator(folder, missing)) {
    if (entry.path().extension() != ".jsonl") continue;
    pelk::station::LogContents contents;
    std::string error;
    if (!pelk::station::ReadLog(entry.path().string(), &contents, &error)) continue;
    std::int64_t start = -1, last = -1;
    for (const auto &record : contents.records) {
      if (record["kind"] == "station_start" && start < 0) {
        start = *pelk::station::ParseUtc(record["time"].get<std::string>());
      }
      if (record["kind"] == "unit") {
        last = std::max(last, *pelk::station::ParseUtc(record["finished"].get<std::string>()));
        if (record["result"] == "pass") ++run->passed;
      }
    }
    if (start >= 0 && last >= 0) run->wallMs = static_cast<double>(last - start);
  }
}

// Fresh units, the same in every run: blank flash, links up, the line
// benchmark's model (the application starts 1.5 s after 'E' and answers ping
// only then; 1 % of the datagrams lost each way, seeded per fixture).
std::vector<std::unique_ptr<testbed::SimDevice>> Units(const testbed::UnitBed &bed) {
  std::vector<std::unique_ptr<testbed::SimDevice>> units;
  for (int f = 0; f < kFixtures; ++f) {
    testbed::SimOptions options;
    options.pingFollowsState = true;
    options.appStartMs = 1500;
    options.bootTimeMs = 100;
    options.seed = static_cast<unsigned>(f + 1);
    options.faults = {"lose:*:1", "lose-request:*:1"};
    units.push_back(std::make_unique<testbed::SimDevice>(bed.UnitNs(f), bed.UnitAddr(), options));
    if (!units.back()->Start()) {
      std::fprintf(stderr, "pelk-sim: %s\n", units.back()->Error().c_str());
      std::exit(1);
    }
  }
  return units;
}

// Runs the toolkit's own event loop, as the program does (it sleeps until
// something happens), until done holds or timeoutMs have passed; done is
// asked ten times a second. The tests' pumping would cost the GUI thread
// more than the window itself.
bool RunUntil(const std::function<bool()> &done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  wxEventLoop loop;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
    if (done() || std::chrono::steady_clock::now() > deadline) loop.Exit();
  });
  timer.Start(100);
  loop.Run();
  timer.Stop();
  return done();
}

// CPU seconds of a thread, read by another thread.
double ThreadCpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// The bed's station as a configuration file, as both front ends take it.
std::string ConfigFile(bed::Station &station) {
  station.config.imagePath = station.dir.File("fw.hex");  // where the bed wrote it
  const std::string path = station.dir.File("station.toml");
  std::string error;
  if (!pelk::station::WriteStationConfig(station.config, path, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  return path;
}

Run WindowRun(const testbed::UnitBed &bed, const std::vector<unsigned char> &content) {
  auto units = Units(bed);
  bed::Station station(bed, content);
  const std::string path = ConfigFile(station);
  pelk::stationgui::StationWindowOptions options;
  options.russian = false;
  options.configPath = path;
  options.maximise = false;
  auto *frame = new StationFrame(options);
  frame->SetSize(wxRect(0, 0, 1024, 768));
  frame->Show();
  if (!WaitFor([&] { return frame->State() == StationFrame::RunState::Ready; }, 10000)) {
    std::fprintf(stderr, "the window did not load: %s\n", pelk::guitest::Utf8(frame->Notice()->Message()).c_str());
    std::exit(1);
  }

  // The GUI thread (this one) watched from a thread of its own.
  clockid_t guiClock{};
  pthread_getcpuclockid(pthread_self(), &guiClock);
  std::atomic<bool> sampling{true};
  double busiest = 0;
  std::thread sampler([&] {
    double before = ThreadCpuSeconds(guiClock);
    auto at = std::chrono::steady_clock::now();
    while (sampling) {
      at += std::chrono::seconds(1);
      std::this_thread::sleep_until(at);
      const double now = ThreadCpuSeconds(guiClock);
      busiest = std::max(busiest, (now - before) * 100.0);
      before = now;
    }
  });
  const auto started = std::chrono::steady_clock::now();
  {
    testbed::NetnsScope inStation(bed.StationNs());
    frame->PressStart();
  }
  if (!WaitFor([&] { return frame->State() == StationFrame::RunState::Running; }, 10000)) {
    std::fprintf(stderr, "the station did not start: %s\n", pelk::guitest::Utf8(frame->Notice()->Message()).c_str());
    std::exit(1);
  }
  const long snapshotsBefore = frame->SnapshotsShown();
  RunUntil(
      [&] {
        bool all = true;
        for (auto *tile : frame->Grid()->Tiles()) all = all && tile->Latch().Shown() == pelk::station::SlotState::Pass;
        return all;
      },
      kRunBoundMs);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const long snapshots = frame->SnapshotsShown() - snapshotsBefore;
  frame->PressStop();
  RunUntil([&] { return frame->State() == StationFrame::RunState::Finished; }, kRunBoundMs);
  sampling = false;
  sampler.join();
  frame->Destroy();
  Pump(200);

  Run run;
  run.busiestSecond = busiest;
  run.snapshotsPerSecond = snapshots / seconds;
  FromLog(station.config.logFolder, &run);
  return run;
}

// `pelk station --once` in the station's namespace, its view as plain lines
// into a pipe.
Run HeadlessRun(const testbed::UnitBed &bed, const std::vector<unsigned char> &content) {
  auto units = Units(bed);
  bed::Station station(bed, content);
  const std::string path = ConfigFile(station);
  testbed::Process pelk({PELK_PROGRAM, "station", "--config", path, "--once", "--wait", "60"},
                        {bed.StationNs(), station.dir.Path(), {}});
  const testbed::ProcessResult result = pelk.Run(kRunBoundMs);
  if (!result.exited) std::fprintf(stderr, "pelk station did not end: %s\n", result.err.c_str());
  Run run;
  FromLog(station.config.logFolder, &run);
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::string why;
  if (!testbed::NamespacesAvailable(&why)) {
    std::fprintf(stderr, "needs network namespaces: %s\n", why.c_str());
    return 1;
  }
  pelk::guitest::XvfbDisplay xvfb;
  const std::string xvfbError = xvfb.Start();
  if (!xvfbError.empty()) {
    std::fprintf(stderr, "cannot start Xvfb: %s\n", xvfbError.c_str());
    return 1;
  }
  testbed::TempDir home("pelk-station-bench-home");
  chmod(home.Path().c_str(), 0755);
  setenv("DISPLAY", xvfb.Name().c_str(), 1);
  setenv("HOME", home.Path().c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  const std::string toolkit = pelk::guitest::StartToolkit(argv[0]);
  if (!toolkit.empty()) {
    std::fprintf(stderr, "%s\n", toolkit.c_str());
    return 1;
  }

  testbed::UnitBed bed(kFixtures);
  if (!bed.Ok()) {
    std::fprintf(stderr, "%s\n", bed.Error().c_str());
    return 1;
  }
  const std::vector<unsigned char> content = bed::TestImage(kImageBytes, 16);
  std::vector<double> windowWall, headlessWall, busiest, rate;
  std::printf("| round | window wall s | headless wall s | GUI busiest second %% | snapshots/s | passes |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (int round = 1; round <= rounds; ++round) {
    const Run window = WindowRun(bed, content);
    const Run headless = HeadlessRun(bed, content);
    windowWall.push_back(window.wallMs / 1000);
    headlessWall.push_back(headless.wallMs / 1000);
    busiest.push_back(window.busiestSecond);
    rate.push_back(window.snapshotsPerSecond);
    std::printf("| %d | %.2f | %.2f | %.1f | %.1f | %d + %d |\n", round, window.wallMs / 1000, headless.wallMs / 1000,
                window.busiestSecond, window.snapshotsPerSecond, window.passed, headless.passed);
    std::fflush(stdout);
  }
  const double ratio = Median(windowWall) / Median(headlessWall);
  std::printf("\nmedian: window %.2f s, headless %.2f s, ratio %.3f (goal <= 1.1); GUI thread's busiest second "
              "%.1f %% of a core at most (goal < 25 %%); %.1f snapshots/s\n",
              Median(windowWall), Median(headlessWall), ratio, *std::max_element(busiest.begin(), busiest.end()),
              Median(rate));
  pelk::guitest::StopToolkit();
  return 0;
}
