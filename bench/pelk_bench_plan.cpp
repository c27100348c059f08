/*
 * Builds the run lists for the benchmarks as plain data: group name, seed, fault strings and
 * simulator options, with nothing executed here. LinkRuns and QueueRuns start from the list of
 * LossRuns and rewrite parts of it, while LyingRuns seeds a generator per run and hands it by
 * reference through LyingFaults to Position, so the order of draws decides the faults. The group
 * texts are also keys: the table code groups by them, takes some apart and looks others up
 * literally, so a change of wording here has to be made there too.
 */
#include "pelk_bench_plan.h"

#include <algorithm>
#include <random>

namespace pelk::bench {

namespace {

constexpr unsigned kWriteBlocks = kImageSize / kBlockSize;
// Rounds up: (6000 + 255) / 256 = 24, and one more makes 25. It holds for OldFlash() only, so
// numbered read positions built on it don't fit runs that start with FullOldFlash().
constexpr unsigned kReadBackBlocks = (kOldFlashSize + kBlockSize - 1) / kBlockSize + 1;

std::string Hex(const Bytes &bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  // The unsigned type keeps the shifted value within 0 to 15 as an index. Both digits are written
  // even for small bytes, so 0x0D gives "0D".
  for (unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 0x0F];
  }
  return text;
}

// CMD@K for a request of a lossless flash run, K within the count of that
// command such a run sends (Q P b e E once, A three times, g read-back and
// verify, B the image).
std::string Position(std::mt19937 &random) {
  // n must not be 0. The output sequence of mt19937 is fixed by the standard, that of
  // uniform_int_distribution is not, so the remainder gives the same draw with every standard
  // library.
  auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  const std::string commands = "QPbeABgE";
  const char command = commands[pick(commands.size())];
  // For g the limit is 25 + 224 = 249, for B it is 224. Upper and lower case are different
  // commands here.
  const unsigned most = command == 'B'   ? kWriteBlocks
                        : command == 'g' ? kReadBackBlocks + kWriteBlocks
                        : command == 'A' ? 3
                                         : 1;
  return std::string(1, command) + "@" + std::to_string(1 + pick(most));
}

// Three faults of a kind at random positions, or the one fault the kind is.
std::vector<std::string> LyingFaults(const std::string &kind, std::mt19937 &random) {
  auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  if (kind == "nowrite one block") return {"nowrite:B@" + std::to_string(1 + pick(kWriteBlocks))};
  if (kind == "nowrite 5 %") return {"nowrite:B:5"};
  if (kind == "nowrite every block") return {"nowrite:B"};
  if (kind == "noerase first erase") return {"noerase:e@1"};
  if (kind == "noerase every erase") return {"noerase:e"};
  if (kind == "corrupt read") {
    // A byte of one verify read: where the image lies, so it shows.
    const unsigned k = kReadBackBlocks + 1 + pick(kWriteBlocks);
    // The first k that can be drawn is 26, the read after the 25 of the read-back. With k = 30 the
    // offset is (30 - 26) * 256 = 1024 plus 0 to 255, so it lies within the block which that read
    // fetches. The last number runs from 1 to 255 and is never 0.
    return {"corrupt:g@" + std::to_string(k) + ":" +
            std::to_string((k - kReadBackBlocks - 1) * kBlockSize + pick(kBlockSize)) + ":" +
            std::to_string(1 + pick(255))};
  }
  // The three positions are drawn independently and may coincide. A kind that no branch knows ends
  // with an empty list, so a new name in LyingKinds() needs a branch here as well.
  std::vector<std::string> faults;
  for (int i = 0; i < 3; ++i) {
    const std::string at = Position(random);
    if (kind == "late") {
      faults.push_back("late:" + at + ":" + std::to_string(5 + pick(1500)));
    } else if (kind == "wrong reply") {
      const Bytes choices[] = {{'Y'}, {0x0D}, {0x00}, {'N'}, {'Y', 0x00, 0x10}, {0x0D, 0x0D}};
      // The bound of pick has to follow the number of choices. The fifth one, for example, becomes
      // "590010".
      faults.push_back("reply:" + at + ":" + Hex(choices[pick(6)]));
    } else if (kind == "short") {
      faults.push_back("short:" + at + ":" + std::to_string(pick(4)));
    } else if (kind == "dup" || kind == "foreign" || kind == "empty" || kind == "big") {
      faults.push_back(kind + ":" + at);
    }
  }
  return faults;
}

}  // namespace

Bytes Image() { return soak::Pattern(kImageSize, 11); }
Bytes OldFlash() { return soak::Pattern(kOldFlashSize, 12); }
Bytes FullOldFlash() { return soak::Pattern(soak::kFlashSize, 13); }
Bytes SmallImage() { return soak::Pattern(kSmallImageSize, 14); }

std::vector<BenchRun> LossRuns(const std::string &percent, int first, int runs, bool seeking) {
  std::vector<BenchRun> plan;
  // Seeds are consecutive: first = 4 and runs = 3 give 4, 5, 6. With runs at 0 or below the plan
  // is empty.
  for (int seed = first; seed < first + runs; ++seed) {
    BenchRun run;
    run.group = percent == "0" ? "lossless" : "loss " + percent + " % each way";
    // percent is compared and pasted as text, so only the exact string "0" means lossless; "0.0"
    // would add both faults and form a loss group of its own.
    if (percent != "0") run.faults = {"lose-request:*:" + percent, "lose-reply:*:" + percent};
    if (seeking) {
      run.group += kSeekingDevice;
      run.simArgs = {"--seek", "on"};
    }
    run.seed = static_cast<unsigned>(seed);
    plan.push_back(run);
  }
  return plan;
}

const std::vector<std::string> &LyingKinds() {
  // Each string is at once the group name, the selector in LyingFaults and, by its length, part of
  // the seed in LyingRuns. Renaming one can therefore change its faults.
  static const std::vector<std::string> kinds = {
      "nowrite one block", "nowrite 5 %", "nowrite every block", "noerase first erase",
      "noerase every erase", "late", "dup", "foreign", "wrong reply", "short", "empty",
      "big", "corrupt read"};
  return kinds;
}

std::vector<BenchRun> LyingRuns(const std::string &kind, int first, int runs) {
  std::vector<BenchRun> plan;
  for (int i = first; i < first + runs; ++i) {
    // A new generator for each run makes its faults independent of the runs before it, so run i
    // can be repeated alone with first = i and runs = 1. For i = 2, "late" gives 2 * 7919 + 4 =
    // 15842. Kinds of equal length, such as "dup" and "big", get the same positions for the same
    // i.
    std::mt19937 random(static_cast<unsigned>(i) * 7919u + static_cast<unsigned>(kind.size()));
    BenchRun run;
    run.group = kind;
    run.faults = LyingFaults(kind, random);
    run.seed = static_cast<unsigned>(i);
    run.foreign = kind == "foreign";
    plan.push_back(run);
  }
  return plan;
}

std::vector<BenchRun> LinkRuns(int linkMs, const std::string &percent, int first, int runs,
                               bool seeking) {
  std::vector<BenchRun> plan = LossRuns(percent, first, runs, seeking);
  for (BenchRun &run : plan) {
    const std::string link = "link " + std::to_string(linkMs) + " ms";
    // Replaces the name LossRuns gave. The order of the parts matters: from "link 20 ms, loss 1 %
    // each way, seeking device" the table code derives the base group "link 20 ms, seeking
    // device".
    run.group = (percent == "0" ? link : link + ", loss " + percent + " % each way") +
                (seeking ? kSeekingDevice : "");
    // Appended, since the loss faults set by LossRuns must stay.
    run.faults.push_back("link:" + std::to_string(linkMs));
    run.fullOldFlash = true;
  }
  return plan;
}

std::vector<BenchRun> QueueRuns(int first, int runs) {
  std::vector<BenchRun> plan = LossRuns("0", first, runs);
  for (BenchRun &run : plan) {
    run.group = "receive queue of 1, 1 ms per request";
    run.simArgs = {"--queue", "1", "--service-time", "1"};
  }
  return plan;
}

std::vector<BenchRun> ScaleRuns(int devices, int delayMs, int devicesPerSim, int first, int runs) {
  std::vector<BenchRun> plan;
  // Zero or less means one simulator for all devices. The lower bound of 1 keeps the divisor below
  // from being 0 when devices is 0.
  const int perSim = devicesPerSim > 0 ? devicesPerSim : std::max(devices, 1);
  // Rounds up: 64 devices at 8 each give (64 + 7) / 8 = 8, and 65 would give 9.
  const int sims = (std::max(devices, 1) + perSim - 1) / perSim;
  for (int seed = first; seed < first + runs; ++seed) {
    BenchRun run;
    // Device count and delay are carried by this text alone, and the table code reads them back
    // from it. "1 devices" stays plural because the lookup of the one-device base uses that
    // spelling.
    run.group = std::to_string(devices) + " devices, delay " + std::to_string(delayMs) + " ms, " +
                std::to_string(sims) + (sims == 1 ? " pelk-sim" : " pelk-sims");
    run.seed = static_cast<unsigned>(seed);
    plan.push_back(run);
  }
  return plan;
}

const std::vector<TimingRow> &TimingRows() {
  // Built on the first call and kept, so the returned reference stays valid for later callers.
  static const std::vector<TimingRow> rows = [] {
    std::vector<TimingRow> all;
    for (int ms : {30, 60, 150, 400, 1000}) {
      const std::string t = std::to_string(ms);
      all.push_back({"commit-" + t, "page commit every 4 KiB, " + t + " ms", {"commit:B:4096:" + t}});
    }
    for (int k : {5, 7, 13, 31}) {
      for (int ms : {60, 150, 400}) {
        const std::string id = std::to_string(k) + "-" + std::to_string(ms);
        all.push_back({"every-" + id,
                       "every k-th reply late, k = " + std::to_string(k) + ", " + std::to_string(ms) + " ms",
                       {"every:*:" + std::to_string(k) + ":" + std::to_string(ms)}});
      }
    }
    // Every k-th reply late (of any request, then of writes only) while the
    // device answers the next requests at once, so the late reply comes
    // after later ones; the first over an erased flash with an 8 KiB image,
    // where a resume's cycle lines up with k.
    for (int k : {5, 7, 13}) {
      for (int ms : {150, 400}) {
        const std::string id = std::to_string(k) + "-" + std::to_string(ms);
        const std::string what = "k = " + std::to_string(k) + ", " + std::to_string(ms) + " ms";
        const std::string kms = std::to_string(k) + ":" + std::to_string(ms);
        // The trailing values are simArgs, small and strict. For k = 7 and 150 ms this adds
        // "late-7-150" with the fault "late:*:7:150"; the write-only row below leaves small off
        // and so uses the full image.
        all.push_back({"late-" + id, "every k-th reply late, device goes on, 8 KiB over erased, " + what,
                       {"late:*:" + kms}, {}, true, true});
        all.push_back({"late-B-" + id, "every k-th write reply late, device goes on, " + what,
                       {"late:B:" + kms}, {}, false, true});
      }
    }
    all.push_back({"dup-request-0.5", "request duplicates 0.5 %", {"dup-request:*:0.5"}, {}, false, true});
    all.push_back({"link-20", "long link, 20 ms", {"link:20"}});
    // A receive queue of one request while the boot-loader takes 1 ms for each.
    all.push_back({"queue-1", "receive queue of 1, 1 ms per request", {}, {"--queue", "1", "--service-time", "1"}});
    all.push_back({"jitter", "jitter 0-50 ms", {"jitter:*:0:50"}});
    all.push_back({"tail", "tail: 1 % of replies at 300 ms", {"tail:*:1:300"}});
    for (int percent : {2, 8}) {
      const std::string p = std::to_string(percent);
      all.push_back({"dups-" + p, "duplicates " + p + " % (15-45 ms), loss 4 % each way",
                     {"dups:*:" + p + ":15:45", "lose-request:*:4", "lose-reply:*:4"}});
    }
    return all;
  }();
  return rows;
}

}  // namespace pelk::bench
