// flasher-gui speed: a 64 KiB firmware load, and write-and-verify runs
// against pelk-sim beside their floor (1 s reboot pause + exchanges x round
// trip, the round trip measured with pelk-rtt-probe on the same pair).
// Runs on the GUI test harness (namespace pair, private Xvfb; needs root):
//   build/bin/gui-bench [--gtest_filter=...]
// It prints figures and asserts nothing about time; bench/GUI_RESULTS.md
// holds the latest ones.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>

#include "guitest.h"
#include "hex_fixture.h"
#include "run_fixture.h"

namespace pelk::guitest {
namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class GuiBench : public RunTest {};

TEST_F(GuiBench, Load64KiB) {
  const auto image = PatternBytes(65536);
  WriteFileWithTime(dir.File("big.hex"), HexText(image), t0);
  std::vector<double> ms;
  for (int i = 0; i < 21; ++i) {
    const auto start = Clock::now();
    Select(dir.File("big.hex"));
    ms.push_back(MsSince(start));
    ASSERT_EQ(frame->Image().FlashMemUse, 65536);
  }
  std::printf("load 64 KiB (4097 lines): median %.1f ms, min %.1f ms over %zu loads\n", Median(ms),
              *std::min_element(ms.begin(), ms.end()), ms.size());
}

// Median round trip of 'Q' exchanges with pelk-sim, in microseconds.
double RoundTripUs() {
  testbed::SimDevice sim(Net());
  if (!sim.Start()) return -1;
  testbed::Process probe({PELK_RTT_PROBE, Net().DeviceAddr(), "5000"});
  const testbed::ProcessResult r = probe.Run(60000);
  std::smatch m;
  if (!std::regex_search(r.out, m, std::regex("median_us=([0-9.]+)"))) return -1;
  return std::stod(m[1]);
}

TEST_F(GuiBench, WriteAndVerifyRuns) {
  const double rttUs = RoundTripUs();
  ASSERT_GT(rttUs, 0) << "round-trip probe failed";
  const unsigned size = 0xE000;
  LoadImage(PatternBytes(size));
  std::printf("round trip: median %.1f us\n", rttUs);
  std::printf("| block | exchanges | run ms | floor ms | ratio |\n");
  for (unsigned block : {64u, 256u, 1020u}) {
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i) {
      testbed::SimOptions options;
      options.blockSize = int(block);
      options.bootTimeMs = 0;
      StartSim(options);
      const auto start = Clock::now();
      ClickFlash();
      ms.push_back(MsSince(start));
      ASSERT_EQ(StatusText(), u8"Готово\n");
      sim.reset();
    }
    const unsigned blocks = (size + block - 1) / block;
    const unsigned exchanges = 7 + 2 * blocks;  // Q P b e A, writes, A, reads, E
    const double floorMs = 1000.0 + exchanges * rttUs / 1000.0;
    std::printf("| %u | %u | %.1f | %.1f | %.3f |\n", block, exchanges, Median(ms), floorMs,
                Median(ms) / floorMs);
  }
}

}  // namespace
}  // namespace pelk::guitest
