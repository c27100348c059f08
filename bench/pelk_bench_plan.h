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

Bytes Image();
Bytes OldFlash();

struct BenchRun {
  std::string group;                // the table row it counts for
  std::vector<std::string> faults;  // --fault arguments of every device
  unsigned seed = 0;
  bool foreign = false;  // a fault needs --foreign-addr
};

// Loss in both directions, each at percent (0: lossless); seeds first,
// first + 1, ... for runs runs.
std::vector<BenchRun> LossRuns(const std::string &percent, int first, int runs);

// The lying and misbehaving devices: kind is one of LyingKinds(); the faults
// at random positions drawn from each run's seed.
std::vector<BenchRun> LyingRuns(const std::string &kind, int first, int runs);
const std::vector<std::string> &LyingKinds();

// Lossless runs of many devices, group "N devices, delay D ms".
std::vector<BenchRun> ScaleRuns(int devices, int delayMs, int first, int runs);

// The rows of the timing table: slow and late devices. id names the row on
// pelk-bench's command line, group in the table; every device of the row
// gets the faults.
struct TimingRow {
  std::string id;
  std::string group;
  std::vector<std::string> faults;
};
const std::vector<TimingRow> &TimingRows();

}  // namespace pelk::bench
