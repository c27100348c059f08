// The console half of the soak: full flasher-cli runs against pelk-sim in a
// namespace pair made here, one line per run (see soak_plan.h). Needs root.
//   PELK_SOAK_LOSS_SEEDS=50 PELK_SOAK_FAULT_RUNS=6 build/bin/console-soak
#include <chrono>
#include <cstdio>
#include <string>

#include "soak_plan.h"
#include "testbed.h"

namespace {

using namespace pelk;

// Far above the longest run (every wait unanswered); a run past it hangs.
constexpr int kRunBoundMs = 120000;

// A backup must hold what the read-back keeps of the old flash; a run that
// reported a failed step may have saved only the blocks it read.
soak::Outcome Judge(const testbed::ProcessResult &result, const soak::Bytes &flash,
                    const std::string &dir) {
  static const soak::Bytes readBack = soak::ReadBackOf(soak::OldFlash(), soak::kFlashSize, 256);
  if (result.timedOut) return soak::Outcome::Hang;
  if (!result.exited) return soak::Outcome::Crash;
  const bool reportedOk = result.exitStatus == 0;
  if (reportedOk && !soak::FlashHoldsImage(flash, soak::Image())) return soak::Outcome::FalseSuccess;
  if (soak::JudgeBackups(dir, "", readBack, !reportedOk) == soak::Backup::Wrong)
    return soak::Outcome::WrongBackup;
  return reportedOk ? soak::Outcome::Success : soak::Outcome::ReportedFailure;
}

}  // namespace

int main() {
  std::string why;
  if (!testbed::NamespacesAvailable(&why)) {
    std::fprintf(stderr, "console-soak: %s\n", why.c_str());
    return 1;
  }
  const soak::SoakSettings settings = soak::SettingsFromEnvironment();
  testbed::NetnsPair net;
  if (!net.Ok()) {
    std::fprintf(stderr, "console-soak: %s\n", net.Error().c_str());
    return 1;
  }
  testbed::TempDir work("pelk-soak-cli");
  if (!testbed::WriteFile(work.File("fw.hex"), soak::HexText(soak::Image()))) return 1;

  for (const soak::SoakRun &run : soak::Plan(settings.lossSeeds, settings.faultRuns)) {
    if (run.id < settings.from) continue;
    testbed::SimDevice sim(net, soak::SimOptionsFor(run));
    if (!sim.Start()) {
      std::fprintf(stderr, "console-soak: pelk-sim: %s\n", sim.Error().c_str());
      return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    testbed::Process cli({PELK_FLASHER_CLI, "fw.hex", net.DeviceAddr()}, {net.HostNs(), work.Path(), {}});
    const testbed::ProcessResult result = cli.Run(kRunBoundMs);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sim.Stop();
    soak::PrintRun(run, Judge(result, sim.Flash(), work.Path()), seconds);
    soak::RemoveBackups(work.Path());
  }
  return 0;
}
