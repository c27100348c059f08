// The runs of pelk's benchmarks (pelk_bench.cpp): what the devices start
// with, the image written, and the seeded faults of each run.
#pragma once

#include <string>
#include <vector>

#include "soak_plan.h"

namespace pelk::bench {

using Bytes = soak::Bytes;

constexpr unsigned kImageSize = 56 * 1024;  // 224 blocks of 256
constexpr unsigned kOldFlashSize = 6000;    // read back (24 blocks and an erased one) first
constexpr unsigned kBlockSize = 256;
constexpr unsigned kSmallImageSize = 8 * 1024;  // written over an erased flash

Bytes Image();
Bytes OldFlash();
// A flash full of an older firmware: the read-back takes all of it.
Bytes FullOldFlash();
Bytes SmallImage();

struct BenchRun {
  std::string group;                // the table row it counts for
  std::vector<std::string> faults;  // --fault arguments of every device
  unsigned seed = 0;
  bool foreign = false;  // a fault needs --foreign-addr
  std::vector<std::string> simArgs;  // further pelk-sim options (e.g. --queue 1)
  bool fullOldFlash = false;         // the devices start with FullOldFlash()
  bool small = false;                // SmallImage() over an erased flash instead
};

// The groups of a seeking device (pelk-sim --seek on) end in this.
constexpr char kSeekingDevice[] = ", seeking device";

// Loss in both directions, each at percent (0: lossless); seeds first,
// first + 1, ... for runs runs. seeking: the device's 'A' takes its address.
std::vector<BenchRun> LossRuns(const std::string &percent, int first, int runs, bool seeking = false);

// The lying and misbehaving devices: kind is one of LyingKinds(); the faults
// at random positions drawn from each run's seed.
std::vector<BenchRun> LyingRuns(const std::string &kind, int first, int runs);
const std::vector<std::string> &LyingKinds();

// Runs over a long link (link:MS) and a full old flash, lossless or with
// loss in both directions at percent; group "link MS ms[, loss P % each
// way][, seeking device]".
std::vector<BenchRun> LinkRuns(int linkMs, const std::string &percent, int first, int runs,
                               bool seeking = false);

// Lossless runs of one device whose receive queue holds one request while
// each takes it 1 ms (a window's worst case).
std::vector<BenchRun> QueueRuns(int first, int runs);

// Lossless runs of many devices, groups "N devices, delay D ms, S pelk-sim(s)": the devices served by S
// pelk-sims of at most devicesPerSim each.
std::vector<BenchRun> ScaleRuns(int devices, int delayMs, int devicesPerSim, int first, int runs);

// The rows of the timing table: slow and late devices. id names the row on
// pelk-bench's command line, group in the table; every device of the row
// gets the faults and the further pelk-sim options.
struct TimingRow {
  std::string id;
  std::string group;
  std::vector<std::string> faults;
  std::vector<std::string> simArgs = {};
  bool small = false;  // SmallImage() over an erased flash
  bool strict = false;  // goal: every run succeeds, no wrong backup
};
const std::vector<TimingRow> &TimingRows();

}  // namespace pelk::bench
