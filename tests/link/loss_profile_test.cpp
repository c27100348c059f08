// Where a lossy flash's requests and time go, by step and by cause, on the
// fake clock: the loss benchmark's job (56 KiB at block size 256 over a
// 6000-byte old program) against the fake device, every run flashed, only
// when asked: PELK_LOSS_PROFILE=FIRST-LAST (seeds), PELK_LOSS_PERCENT (10
// each way), PELK_LOSS_SEEK=1 for a device whose 'A' takes its address,
// PELK_LOSS_TRACE=SEED prints that run's datagrams and notes.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fake_device.h"
#include "pelk/device_session.h"
#include "session_driver.h"

namespace {

using pelk::SessionStep;
using Bytes = std::vector<unsigned char>;

// Sizes arrays indexed by a step's numeric value, so Done must stay the highest one.
constexpr std::size_t kSteps = static_cast<std::size_t>(SessionStep::Done) + 1;

// One step's share of a run, or in the test's totals its sum over the runs. A step that is entered
// again adds to the same figures.
struct StepFigures {
  std::int64_t ms = 0;
  std::map<char, unsigned> sent;  // by command
  std::array<std::int64_t, pelk::kTimerCount> waitedMs{};
  std::array<unsigned, pelk::kTimerCount> ranOut{};
  unsigned timeouts = 0, lostByOrder = 0;
};

struct Profile {
  bool ok = false;
  std::int64_t endMs = 0;
  std::array<StepFigures, kSteps> steps{};
};

// Runs one flash job that depends only on its arguments, so a seed that fails can be run again
// alone with the same losses.
Profile ProfileRun(unsigned seed, unsigned percent, bool seek) {
  // The old program and the new image get neighbouring seeds, 38 and 39 for seed 1, so that
  // success can't come from flash that already held the image.
  Bytes flash = pelk_test::RandomBytes(6000, seed * 31 + 7);
  flash.resize(0xE000, 0xFF);
  const Bytes image = pelk_test::RandomBytes(0xE000, seed * 31 + 8);
  pelk_test::FakeDevice device(256, flash);
  device.seek = seek ? pelk_test::Seek::On : pelk_test::Seek::Off;
  std::mt19937 random(seed);
  // Faults are fixed before the run, by datagram index. Both draws are made for every index,
  // whatever the first one gives, so a seed's sequence never shifts: what is lost at 10 percent is
  // lost at 20 too.
  for (std::size_t k = 0; k < 200000; ++k) {
    pelk_test::Fault f;
    // Percent times ten is compared with a draw from 0 to 999, so 10 percent loses draws 0 to 99.
    f.requestLost = random() % 1000 < percent * 10;
    f.replyLost = random() % 1000 < percent * 10;
    // An index without an entry counts as faultless in the device, so only real losses are stored.
    if (f.requestLost || f.replyLost) device.faults[k] = f;
  }
  pelk::SessionConfig config = pelk_test::TestConfig(pelk::SessionJob::Flash, image);
  config.seek = seek;
  pelk::DeviceSession session(config);
  std::vector<std::string> log;
  const char *trace = std::getenv("PELK_LOSS_TRACE");
  // A value that is not a number reads as 0 and so traces seed 0.
  if (trace != nullptr && static_cast<unsigned>(std::atoi(trace)) == seed) {
    device.log = &log;
    device.echoLog = true;
  }

  // Each send is counted in the step it went out in; a step's time and
  // waits run until the next step's first send.
  Profile profile;
  std::int64_t stepSince = 0;
  SessionStep step = SessionStep::Reboot;
  pelk::SessionProgress before;
  // Charges the open step with everything since the last close, then opens the session's current
  // step. Progress figures run on over the whole job, so the previous snapshot is subtracted. With
  // closes at 100, 400 and a run's end at 1000, the steps get 100, 300 and 600 ms; the shares add
  // up to the run's time.
  const auto closeStep = [&](std::int64_t nowMs) {
    StepFigures &f = profile.steps[static_cast<std::size_t>(step)];
    f.ms += nowMs - stepSince;
    const pelk::SessionProgress p = session.Progress();
    for (std::size_t t = 0; t < pelk::kTimerCount; ++t) {
      f.waitedMs[t] += p.waitedMs[t] - before.waitedMs[t];
      f.ranOut[t] += p.timersRanOut[t] - before.timersRanOut[t];
    }
    f.timeouts += p.timeouts - before.timeouts;
    f.lostByOrder += p.lostByOrder - before.lostByOrder;
    before = p;
    stepSince = nowMs;
    step = session.Step();
  };
  const pelk_test::RunResult run =
      pelk_test::Drive(session, device, {}, [&](std::size_t, const Bytes &bytes, std::int64_t nowMs) {
        // The step must be closed before the send is counted, or the send would go to the step
        // before. A step that sends nothing is not seen here, and its time stays with the step
        // before it.
        if (session.Step() != step) closeStep(nowMs);
        profile.steps[static_cast<std::size_t>(step)].sent[static_cast<char>(bytes.empty() ? '?' : bytes[0])]++;
      });
  // No further send closes the last step, so its time and waits are added here.
  closeStep(run.endMs);
  const std::int64_t now = run.endMs;
  // The session's own verdict is not enough: the device's flash must match the image byte for
  // byte.
  profile.ok = session.Outcome() == pelk::SessionOutcome::Succeeded && device.Flash() == image;
  profile.endMs = now;
  return profile;
}

TEST(LossProfile, EveryRunIsFlashedAndItsCostsShownByStep) {
  const char *seeds = std::getenv("PELK_LOSS_PROFILE");
  if (seeds == nullptr) GTEST_SKIP() << "PELK_LOSS_PROFILE is not set";
  unsigned first = 0, last = 0;
  // "3-7" runs seeds 3 to 7, both included; a lone "5" fills only one field and becomes 5 to 5.
  if (std::sscanf(seeds, "%u-%u", &first, &last) < 2) last = first = static_cast<unsigned>(std::atoi(seeds));
  const char *percentText = std::getenv("PELK_LOSS_PERCENT");
  const unsigned percent = percentText != nullptr ? static_cast<unsigned>(std::atoi(percentText)) : 10u;
  const bool seek = std::getenv("PELK_LOSS_SEEK") != nullptr && std::atoi(std::getenv("PELK_LOSS_SEEK")) != 0;
  Profile all;
  unsigned runs = 0, ok = 0;
  for (unsigned seed = first; seed <= last; ++seed) {
    const Profile p = ProfileRun(seed, percent, seek);
    // A failed seed does not stop the loop, so its costs still enter the totals and the later
    // seeds still run.
    EXPECT_TRUE(p.ok) << "seed " << seed;
    ++runs;
    ok += p.ok;
    all.endMs += p.endMs;
    unsigned requests = 0;
    for (std::size_t s = 0; s < kSteps; ++s) {
      const StepFigures &f = p.steps[s];
      StepFigures &a = all.steps[s];
      a.ms += f.ms;
      a.timeouts += f.timeouts;
      a.lostByOrder += f.lostByOrder;
      for (const auto &[c, n] : f.sent) {
        a.sent[c] += n;
        requests += n;
      }
      for (std::size_t t = 0; t < pelk::kTimerCount; ++t) {
        a.waitedMs[t] += f.waitedMs[t];
        a.ranOut[t] += f.ranOut[t];
      }
    }
    std::printf("seed %u: %s %lld ms, %u requests\n", seed, p.ok ? "ok" : "FAILED",
                static_cast<long long>(p.endMs), requests);
  }
  // Figures from here on are means per run, failed runs included.
  std::printf("%u of %u ok, mean %lld ms\n", ok, runs, static_cast<long long>(all.endMs / runs));
  for (std::size_t s = 0; s < kSteps; ++s) {
    const StepFigures &a = all.steps[s];
    if (a.ms == 0 && a.sent.empty()) continue;
    std::printf("%-12s %7lld ms:", pelk::StepName(static_cast<SessionStep>(s)),
                static_cast<long long>(a.ms / runs));
    // Whole-number division rounds down: 9 sends over 10 runs print as 0, although the command is
    // still listed.
    for (const auto &[c, n] : a.sent) std::printf(" %c %u", c, n / runs);
    std::printf("; timeouts %u (by order %u);", a.timeouts / runs, a.lostByOrder / runs);
    for (std::size_t t = 0; t < pelk::kTimerCount; ++t)
      if (a.ranOut[t] != 0)
        std::printf(" %s %ux %lld ms", pelk::TimerName(static_cast<pelk::Timer>(t)), a.ranOut[t] / runs,
                    static_cast<long long>(a.waitedMs[t] / runs));
    std::printf("\n");
  }
}

}  // namespace
