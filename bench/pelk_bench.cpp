// pelk's benchmarks against pelk-sim on a namespace pair made here (needs
// root), all seeded. Each run prints one "RUN ..." line; `pelk-bench table`
// turns the lines of any number of drivers into markdown rows, so
// bench/pelk_bench.sh can run shards of a plan side by side (each run mostly
// waits on its timers).
//
// Each run flashes the 56 KiB image at block size 256 over a 6000-byte old
// flash (or, as a run asks, over a full old flash, or an 8 KiB image over an
// erased one). The devices' saved flash judges it: a device that pelk reports ok
// (or a flasher-cli run with status 0) while it holds anything but the image
// is a false success. A backup that differs from the old flash as the
// read-back keeps it is a wrong backup.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pelk_bench_plan.h"
#include "pelk_bench_table.h"
#include "testbed.h"

namespace {

using namespace pelk;
using bench::BenchRun;

// Far above the slowest run; a run past it hangs. PELK_BENCH_RUN_BOUND_S
// sets another bound (to cut short runs known to be slow).
int RunBoundMs() {
  const char *text = std::getenv("PELK_BENCH_RUN_BOUND_S");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) * 1000 : 600000;
}

// Pelk is this build's; Reference another pelk binary (PELK_BENCH_REFERENCE,
// e.g. a build of an earlier engine) run the same way, so both are measured
// under the same load.
enum class Program { Pelk, Reference, Cli };

std::string ReferencePelk() {
  const char *path = std::getenv("PELK_BENCH_REFERENCE");
  return path != nullptr ? path : "";
}

// The program's name in the RUN lines (PELK_BENCH_REFERENCE_LABEL names the
// reference).
std::string ProgramLabel(Program program) {
  if (program == Program::Cli) return "flasher-cli";
  if (program == Program::Pelk) return "pelk";
  const char *label = std::getenv("PELK_BENCH_REFERENCE_LABEL");
  return label != nullptr && *label != '\0' ? label : "pelk (reference)";
}

// Whether `pelk flash --help` lists the option: a build that predates it
// is run without it.
bool ListsOption(const std::string &pelk, const std::string &option) {
  static std::map<std::string, std::string> helps;
  if (helps.count(pelk) == 0) {
    std::string text;
    if (std::FILE *help = popen(("'" + pelk + "' flash --help 2>&1").c_str(), "r")) {
      char chunk[4096];
      for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, help)) > 0;) text.append(chunk, n);
      pclose(help);
    }
    helps[pelk] = text;
  }
  return helps[pelk].find(option) != std::string::npos;
}

// One device of a pelk run.
struct DeviceMeasured {
  std::string addr;
  soak::Outcome outcome = soak::Outcome::Crash;
  double seconds = 0;        // pelk's report
  long long addedMs = 0;     // the delay the sim's faults added (its --delays file)
  soak::Backup backup = soak::Backup::None;
  std::string step, error;   // where and why pelk failed the device
};

struct Measured {
  soak::Outcome outcome = soak::Outcome::Crash;
  int verified = 0;        // devices holding the image
  int falseSuccesses = 0;  // devices reported ok while not holding it
  double wallS = 0;
  double cpuS = 0;  // the program's own user + system time
  long maxRssKb = 0;
  unsigned requests = 0, retransmissions = 0, timeouts = 0;  // sums over the devices
  // What else the report counts, summed over the devices: each nested
  // object of numbers as OBJECT.KEY ("waited_ms.reply", "requests_by_command.B"),
  // and the numbers named "seek_..." (the probe's requests, resumes at the
  // block) and lost_by_order (timeouts that a later read's reply ended).
  std::map<std::string, double> counts;
  std::string seek;  // the report's "seek" (which way resumes went), if it has one
  std::vector<DeviceMeasured> devices;                      // pelk runs only
};

// total_ms of a pelk-sim --delays file; 0 when it is missing.
long long AddedMs(const std::string &path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  const std::size_t at = line.find("total_ms=");
  return at == std::string::npos ? 0 : std::atoll(line.c_str() + at + 9);
}

// "%U %S %M" of /usr/bin/time: the last line (a line about a non-zero
// status may come first).
void ReadTimeFile(const std::string &path, Measured *m) {
  std::ifstream in(path);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  double user = 0, system = 0;
  long rss = 0;
  if (std::sscanf(last.c_str(), "%lf %lf %ld", &user, &system, &rss) == 3) {
    m->cpuS = user + system;
    m->maxRssKb = rss;
  }
}

// PELK_BENCH_PELK_ARGS: options added to every pelk run (e.g. "--retries 15"),
// named in the run's group so its rows stand apart.
const std::vector<std::string> &ExtraPelkArgs() {
  static const std::vector<std::string> args = [] {
    std::vector<std::string> words;
    const char *text = std::getenv("PELK_BENCH_PELK_ARGS");
    std::string word;
    for (const char *c = text != nullptr ? text : ""; ; ++c) {
      if (*c == ' ' || *c == '\0') {
        if (!word.empty()) words.push_back(word);
        word.clear();
        if (*c == '\0') break;
      } else {
        word += *c;
      }
    }
    return words;
  }();
  return args;
}

void AddCounts(const nlohmann::json &device, Measured *m) {
  for (const auto &[key, value] : device.items()) {
    if (value.is_object()) {  // the table keeps requests_by_command apart from the waits
      for (const auto &[cause, amount] : value.items()) {
        if (amount.is_number()) m->counts[key + "." + cause] += amount.get<double>();
      }
    } else if (value.is_number() && (key.rfind("seek_", 0) == 0 || key == "lost_by_order")) {
      m->counts[key] += value.get<double>();
    } else if (key == "seek" && !value.is_null()) {
      m->seek = value.is_string() ? value.get<std::string>() : value.dump();
    }
  }
}

class Bench {
 public:
  // devicesPerSim: at most that many devices in one pelk-sim (0: all in one).
  explicit Bench(int devices, int devicesPerSim = 0)
      : devices_(devices), perSim_(devicesPerSim > 0 ? devicesPerSim : std::max(devices, 1)), net_(devices) {}

  bool Ready(std::string *why) {
    if (!net_.Ok()) {
      *why = net_.Error();
      return false;
    }
    return testbed::WriteFile(work_.File("fw.hex"), soak::HexText(bench::Image())) &&
           testbed::WriteFile(work_.File("small.hex"), soak::HexText(bench::SmallImage()));
  }
  const testbed::NetnsPair &Net() const { return net_; }

  Measured Run(Program program, const BenchRun &run, int replyDelayMs = 0) {
    static const std::string oldFlash = soak::HexText(bench::OldFlash());
    static const std::string fullOldFlash = soak::HexText(bench::FullOldFlash());
    static const soak::Bytes fullImage = bench::Image(), smallImage = bench::SmallImage();
    const soak::Bytes &image = run.small ? smallImage : fullImage;
    const std::string imageFile = run.small ? "small.hex" : "fw.hex";
    Measured m;
    testbed::SimOptions options;
    options.devices = devices_;
    options.blockSize = static_cast<int>(bench::kBlockSize);
    options.initialHex = run.small ? "" : run.fullOldFlash ? fullOldFlash : oldFlash;
    options.faults = run.faults;
    options.seed = run.seed;
    options.foreign = run.foreign;
    options.replyDelayMs = replyDelayMs;
    options.requestLog = program == Program::Cli;  // flasher-cli's cost is read from it
    options.extraArgs = {"--delays", "delays-{addr}.txt"};
    options.extraArgs.insert(options.extraArgs.end(), run.simArgs.begin(), run.simArgs.end());
    // Device i is device i % perSim_ of sim i / perSim_, with the seed it
    // would have in one sim of all of them.
    std::vector<std::unique_ptr<testbed::SimDevice>> sims;
    for (int first = 0; first < std::max(devices_, 1); first += perSim_) {
      options.devices = devices_ > 0 ? std::min(perSim_, devices_ - first) : 0;
      options.firstDevice = first;
      options.seed = run.seed + static_cast<unsigned>(first);
      options.foreign = run.foreign && first == 0;
      sims.push_back(std::make_unique<testbed::SimDevice>(net_, options));
      if (!sims.back()->Start()) {
        std::fprintf(stderr, "pelk-bench: pelk-sim: %s\n", sims.back()->Error().c_str());
        std::exit(1);
      }
    }
    testbed::SimDevice &sim = *sims.front();
    auto simOf = [&](int i) -> testbed::SimDevice & { return *sims[static_cast<std::size_t>(i / perSim_)]; };
    auto addrOf = [&](int i) { return simOf(i).Addr(i % perSim_); };
    std::vector<std::string> argv = {"/usr/bin/time", "-o", work_.File("time"), "-f", "%U %S %M"};
    if (program != Program::Cli) {
      const std::string pelk = program == Program::Pelk ? PELK_PROGRAM : ReferencePelk();
      argv.insert(argv.end(), {pelk, "flash", "--json", "--backup-dir", work_.Path(), imageFile});
      const bool seekingDevice =
          std::find(run.simArgs.begin(), run.simArgs.end(), "--seek") != run.simArgs.end();
      if (seekingDevice && ListsOption(pelk, "--seek")) argv.insert(argv.end(), {"--seek", "auto"});
      argv.insert(argv.end(), ExtraPelkArgs().begin(), ExtraPelkArgs().end());
      for (int i = 0; i < devices_; ++i) argv.push_back(addrOf(i));
    } else {
      argv.insert(argv.end(), {PELK_FLASHER_CLI, imageFile, sim.Addr(0)});
    }
    testbed::Process process(argv, {net_.HostNs(), work_.Path(), {}});
    const auto start = std::chrono::steady_clock::now();
    const testbed::ProcessResult result = process.Run(RunBoundMs());
    m.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (auto &each : sims) each->Stop();
    ReadTimeFile(work_.File("time"), &m);

    static const soak::Bytes readBack =
        soak::ReadBackOf(bench::OldFlash(), soak::kFlashSize, bench::kBlockSize);
    static const soak::Bytes fullReadBack =
        soak::ReadBackOf(bench::FullOldFlash(), soak::kFlashSize, bench::kBlockSize);
    static const soak::Bytes erasedReadBack = soak::ReadBackOf({}, soak::kFlashSize, bench::kBlockSize);
    std::map<std::string, bool> holds;
    std::map<std::string, DeviceMeasured> byAddr;
    for (int i = 0; i < devices_; ++i) {
      const std::string addr = addrOf(i);
      holds[addr] = soak::FlashHoldsImage(simOf(i).Flash(i % perSim_), image);
      m.verified += holds[addr];
      DeviceMeasured &d = byAddr[addr];
      d.addr = addr;
      d.addedMs = AddedMs(simOf(i).File("delays-" + addr + ".txt"));
      d.backup = soak::JudgeBackups(work_.Path(), addr + "-",
                                    run.small          ? erasedReadBack
                                    : run.fullOldFlash ? fullReadBack
                                                       : readBack);
    }
    soak::RemoveBackups(work_.Path());
    const bool reportedOk = result.exited && result.exitStatus == 0;
    if (program != Program::Cli) {
      const nlohmann::json report = nlohmann::json::parse(result.out, nullptr, false);
      if (report.is_array()) {
        for (const nlohmann::json &device : report) {
          m.requests += device.value("requests", 0u);
          m.retransmissions += device.value("retransmissions", 0u);
          m.timeouts += device.value("timeouts", 0u);
          AddCounts(device, &m);
          const std::string addr = device.value("address", std::string());
          const bool ok = device.value("ok", false);
          if (ok && !holds[addr]) ++m.falseSuccesses;
          if (byAddr.count(addr) == 0) continue;
          DeviceMeasured &d = byAddr[addr];
          d.seconds = device.value("seconds", 0.0);
          if (device.contains("step") && device["step"].is_string()) d.step = device["step"];
          if (device.contains("error") && device["error"].is_string()) d.error = device["error"];
          d.outcome = ok && !holds[addr]                 ? soak::Outcome::FalseSuccess
                      : d.backup == soak::Backup::Wrong ? soak::Outcome::WrongBackup
                      : ok                              ? soak::Outcome::Success
                                                        : soak::Outcome::ReportedFailure;
        }
      }
    } else {
      // flasher-cli never resends: its cost is in the device's log, every
      // request it sent and each one that got no reply (a full wait).
      for (const std::string &line : sim.RequestLog(0)) {
        ++m.requests;
        if (line.find("-- fault: request lost") != std::string::npos ||
            line.find("-- fault: lost") != std::string::npos)
          ++m.timeouts;
      }
      if (reportedOk && m.verified < devices_) m.falseSuccesses = devices_ - m.verified;
    }
    if (result.timedOut) {
      m.outcome = soak::Outcome::Hang;
    } else if (!result.exited) {
      m.outcome = soak::Outcome::Crash;
    } else if (m.falseSuccesses > 0 || (reportedOk && m.verified < devices_)) {
      m.outcome = soak::Outcome::FalseSuccess;
    } else {
      m.outcome = reportedOk ? soak::Outcome::Success : soak::Outcome::ReportedFailure;
    }
    for (int i = 0; i < devices_; ++i) {
      DeviceMeasured d = byAddr[addrOf(i)];
      if (m.outcome == soak::Outcome::Hang || m.outcome == soak::Outcome::Crash) {
        d.outcome = m.outcome;
        d.seconds = m.wallS;
      }
      m.devices.push_back(d);
    }
    return m;
  }

 private:
  int devices_;
  int perSim_;
  testbed::NetnsPair net_;
  testbed::TempDir work_{"pelk-bench"};
};

void PrintRun(Program program, const BenchRun &run, int devices, const Measured &m) {
  std::string group = run.group;
  for (const std::string &arg : ExtraPelkArgs()) group += " " + arg;
  std::string faults, counts;
  for (const std::string &f : run.faults) faults += (faults.empty() ? "" : " ") + f;
  for (const std::string &arg : run.simArgs) faults += (faults.empty() ? "" : " ") + arg;
  for (const auto &[name, amount] : m.counts)
    counts += (counts.empty() ? "" : ",") + name + "=" + std::to_string(std::llround(amount));
  std::printf("RUN %s | %s | seed %u | %s | %.3f s | cpu %.3f s | rss %ld kB | requests %u | "
              "retransmissions %u | timeouts %u | verified %d/%d | %s | counts %s | seek %s\n",
              ProgramLabel(program).c_str(), group.c_str(), run.seed, soak::OutcomeName(m.outcome),
              m.wallS, m.cpuS, m.maxRssKb, m.requests, m.retransmissions, m.timeouts, m.verified,
              devices, faults.c_str(), counts.empty() ? "-" : counts.c_str(),
              m.seek.empty() ? "-" : m.seek.c_str());
  std::fflush(stdout);
}

int FirstSeed() {
  const char *text = std::getenv("PELK_BENCH_FIRST_SEED");
  return text != nullptr ? std::atoi(text) : 1;
}

// The runs of a plan from the first seed on, each on a fresh pelk-sim.
int RunAll(Program program, int devices, const std::vector<BenchRun> &runs, int replyDelayMs = 0,
           int devicesPerSim = 0) {
  Bench bench(devices, devicesPerSim);
  std::string why;
  if (!bench.Ready(&why)) {
    std::fprintf(stderr, "pelk-bench: %s\n", why.c_str());
    return 1;
  }
  for (const BenchRun &run : runs) PrintRun(program, run, devices, bench.Run(program, run, replyDelayMs));
  return 0;
}

// A timing row: its devices' delay-free run, then the row's run, each as
// many devices in one pelk-sim and one pelk, device i from seed first + i.
// One "TIMING group | seed S | outcome | T s | base B s | added A ms |
// backup none|same|wrong | faults | step: error" line per device (the last
// field only when pelk failed it).
int RunTiming(const std::string &id, int first, int runs) {
  const bench::TimingRow *row = nullptr;
  for (const bench::TimingRow &r : bench::TimingRows()) {
    if (r.id == id) row = &r;
  }
  if (row == nullptr || runs < 1) {
    std::fprintf(stderr, "pelk-bench: no timing row %s (pelk-bench timing-rows lists them)\n", id.c_str());
    return 2;
  }
  Bench bench(runs);
  std::string why;
  if (!bench.Ready(&why)) {
    std::fprintf(stderr, "pelk-bench: %s\n", why.c_str());
    return 1;
  }
  BenchRun run;
  run.group = row->group;
  run.seed = static_cast<unsigned>(first);
  run.small = row->small;
  const Measured base = bench.Run(Program::Pelk, run);
  run.faults = row->faults;
  run.simArgs = row->simArgs;
  const Measured timed = bench.Run(Program::Pelk, run);
  std::string faults;
  for (const std::string &f : row->faults) faults += (faults.empty() ? "" : " ") + f;
  for (int i = 0; i < runs; ++i) {
    const DeviceMeasured &d = timed.devices[static_cast<std::size_t>(i)];
    const bool named = d.error.rfind(d.step + ":", 0) == 0;  // the error names its step
    const std::string why = d.error.empty() ? "" : " | " + (named ? d.error : d.step + ": " + d.error);
    std::printf("TIMING %s | seed %d | %s | %.3f s | base %.3f s | added %lld ms | backup %s | %s%s\n",
                row->group.c_str(), first + i, soak::OutcomeName(d.outcome), d.seconds,
                base.devices[static_cast<std::size_t>(i)].seconds, d.addedMs,
                soak::BackupName(d.backup), faults.c_str(), why.c_str());
  }
  std::fflush(stdout);
  return 0;
}

// The round trip on the pair: pelk-rtt-probe's median 'Q' exchange, as its
// own line "PROBE exchanges=N mean_us=M median_us=D".
int Probe() {
  Bench bench(1);
  std::string why;
  if (!bench.Ready(&why)) {
    std::fprintf(stderr, "pelk-bench: %s\n", why.c_str());
    return 1;
  }
  testbed::SimOptions options;
  options.devices = 1;
  testbed::SimDevice sim(bench.Net(), options);
  if (!sim.Start()) return 1;
  testbed::Process probe({PELK_RTT_PROBE, sim.Addr(0), "5000"}, {bench.Net().HostNs(), "", {}});
  const testbed::ProcessResult r = probe.Run(60000);
  std::printf("PROBE %s", r.out.c_str());
  return r.exited && r.exitStatus == 0 ? 0 : 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: pelk-bench loss pelk|ref|cli PERCENT RUNS   (PERCENT 0: lossless)\n"
               "       pelk-bench loss-seek pelk|ref|cli PERCENT RUNS   (a device whose 'A' seeks)\n"
               "       pelk-bench queue pelk|ref RUNS   (a receive queue of 1, 1 ms per request)\n"
               "       pelk-bench lying KIND RUNS   (pelk-bench kinds lists them)\n"
               "       pelk-bench link pelk|ref|cli LINK_MS PERCENT RUNS   (a full old flash)\n"
               "       pelk-bench link-seek pelk|ref LINK_MS PERCENT RUNS   (the same, a device that seeks)\n"
               "       pelk-bench scale DEVICES DELAY_MS RUNS [DEVICES_PER_SIM]\n"
               "       pelk-bench timing ROW RUNS   (pelk-bench timing-rows lists them; RUNS\n"
               "                                      devices in one pelk)\n"
               "       pelk-bench probe\n"
               "       pelk-bench table loss|lying|scale|floor|timing < RUN or TIMING lines\n"
               "       pelk-bench table loss-goals|link-goals|queue-goals|scale-goals|timing-goals\n"
               "PELK_BENCH_FIRST_SEED (default 1) is the first run's seed; PELK_BENCH_PELK_ARGS\n"
               "adds options to every pelk run; PELK_BENCH_RUN_BOUND_S (default 600) ends a\n"
               "run as a hang; PELK_BENCH_REFERENCE is the pelk that `ref` runs (named\n"
               "PELK_BENCH_REFERENCE_LABEL in the tables).\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "table") return bench::PrintTable(args[1], std::cin, std::cout);
  if (args.size() == 1 && args[0] == "kinds") {
    for (const std::string &kind : bench::LyingKinds()) std::printf("%s\n", kind.c_str());
    return 0;
  }
  if (args.size() == 1 && args[0] == "timing-rows") {
    for (const bench::TimingRow &row : bench::TimingRows())
      std::printf("%s\t%s\n", row.id.c_str(), row.group.c_str());
    return 0;
  }
  std::string why;
  if (!testbed::NamespacesAvailable(&why)) {
    std::fprintf(stderr, "pelk-bench: %s\n", why.c_str());
    return 1;
  }
  const int first = FirstSeed();
  const auto runs = [&](const std::string &text) { return std::atoi(text.c_str()); };
  const bool known = args.size() >= 2 && (args[1] == "pelk" || args[1] == "cli" || args[1] == "ref");
  const Program program = !known || args[1] == "pelk" ? Program::Pelk
                          : args[1] == "cli"          ? Program::Cli
                                                      : Program::Reference;
  if (known && program == Program::Reference && ReferencePelk().empty()) {
    std::fprintf(stderr, "pelk-bench: ref runs need PELK_BENCH_REFERENCE (a pelk binary)\n");
    return 2;
  }
  if (known && args.size() == 4 && (args[0] == "loss" || args[0] == "loss-seek"))
    return RunAll(program, 1, bench::LossRuns(args[2], first, runs(args[3]), args[0] == "loss-seek"));
  if (known && args.size() == 3 && args[0] == "queue" && program != Program::Cli)
    return RunAll(program, 1, bench::QueueRuns(first, runs(args[2])));
  if (known && args.size() == 5 && (args[0] == "link" || args[0] == "link-seek"))
    return RunAll(program, 1,
                  bench::LinkRuns(runs(args[2]), args[3], first, runs(args[4]), args[0] == "link-seek"));
  if (args.size() == 3 && args[0] == "lying")
    return RunAll(Program::Pelk, 1, bench::LyingRuns(args[1], first, runs(args[2])));
  if ((args.size() == 4 || args.size() == 5) && args[0] == "scale") {
    const int devices = std::atoi(args[1].c_str()), delay = std::atoi(args[2].c_str());
    const int perSim = args.size() == 5 ? std::atoi(args[4].c_str()) : 0;
    return RunAll(Program::Pelk, devices, bench::ScaleRuns(devices, delay, perSim, first, runs(args[3])), delay, perSim);
  }
  if (args.size() == 3 && args[0] == "timing") return RunTiming(args[1], first, runs(args[2]));
  if (args.size() == 1 && args[0] == "probe") return Probe();
  return Usage();
}
