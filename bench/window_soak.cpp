// The window half of the soak: flashing runs of the real frame against
// pelk-sim, on the GUI test harness (namespace pair, private Xvfb; root).
// One line per run (see soak_plan.h); a run that does not end within its
// bound prints HANG and ends the process, which bench/soak.sh restarts
// after that run (PELK_SOAK_FROM).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

#include "run_fixture.h"
#include "soak_plan.h"

namespace pelk::guitest {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Far above the longest run (1 s pause and every wait unanswered).
constexpr auto kRunBound = std::chrono::seconds(60);

class WindowSoak : public RunTest {};

TEST_F(WindowSoak, SeededRuns) {
  const soak::SoakSettings settings = soak::SettingsFromEnvironment();
  LoadImage(soak::Image());

  std::atomic<int> running{0};
  std::atomic<SteadyClock::rep> deadline{SteadyClock::time_point::max().time_since_epoch().count()};
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    while (!done) {
      if (SteadyClock::now().time_since_epoch().count() > deadline) {
        std::printf("HANG %d\n", running.load());
        std::fflush(stdout);
        _exit(3);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });

  for (const soak::SoakRun &run : soak::Plan(settings.lossSeeds, settings.faultRuns)) {
    if (run.id < settings.from) continue;
    StartSim(soak::SimOptionsFor(run));
    soak::PrintStart(run);
    running = run.id;
    const auto start = SteadyClock::now();
    deadline = (start + kRunBound).time_since_epoch().count();
    ClickFlash();
    deadline = SteadyClock::time_point::max().time_since_epoch().count();
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    // The compact layout shows "All done" in the status bar once the image
    // has been read back and found equal.
    const bool allDone = StatusText() == u8"Готово";
    const bool holdsImage = soak::FlashHoldsImage(DeviceFlash(), soak::Image());
    soak::PrintRun(run, !allDone ? soak::Outcome::ReportedFailure
                                 : holdsImage ? soak::Outcome::Success : soak::Outcome::FalseSuccess,
                   seconds);
  }
  done = true;
  watchdog.join();
}

}  // namespace
}  // namespace pelk::guitest
