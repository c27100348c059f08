// A line that misbehaves: the station's engine over 8 fixtures, units taken
// in turn from one tray by whichever fixture is free, 1 % loss each way, and
// what goes wrong on a real line: units whose writes do not stick or that
// never boot (some in lots of eight, so the stop rules halt slots and the
// station with latched fails under them), rejects put back into the tray
// (every 20th failed unit, holding what it was flashed with), quick swaps
// under the same MAC (a blank unit in place of a passed one within the
// silence time, with the link down briefly or not at all), one fixture whose
// prober has no cap_net_raw (presence by ICMP echo, which gives no MAC),
// and a test executive that reads --json-lines in bursts through the real
// stream (standard output made a small pipe). Needs root.
//
//   station-misbehaving-line-bench [UNITS [FIXTURES]]   (default 500 units, 8 fixtures)
//
// Ground truth is the simulator's side: a result is proven when, in that
// cycle, the unit's request log shows its whole image read back after the
// last write, its flash holds the image, and after the 'E' its application
// runs (the namespace answers ping only then). It counts results shown or
// recorded as pass or skipped without that proof, latched fails released
// without their own acknowledgement, and units that left without a record;
// beside them, the line benchmark's overhead figures.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "line_bench.h"
#include "record_stream.h"
#include "station_io.h"

namespace {

using pelk::station::SlotSnapshot;
using pelk::station::SlotState;
using pelk::station::StationEvent;
using pelk::station::StationSnapshot;
using namespace pelk::station::linebench;
namespace station = pelk::station;
namespace bed = pelk::station::bed;
namespace testbed = pelk::testbed;

constexpr int kImageBytes = 56 * 1024;
constexpr int kAppStartMs = 1500;
constexpr int kRebootMs = 100;
constexpr int kAbsentMs = 1000;
constexpr int kOperatorMs = 500;      // "pass: remove" seen to the unit's removal
constexpr int kRejectMs = 1000;       // a FAIL seen to the reject's removal
constexpr int kSlotHaltLookMs = 3000;  // a slot's halt seen to its acknowledgement
constexpr int kResumeAfterMs = 5000;  // the station's halt seen to the resume
constexpr int kSwapGapMs = 1000;      // a quick swap's silence (under the 3 s leave time)
constexpr int kSwapLookMs = 4000;     // after a swap, when the operator reads the tile
constexpr int kReaderPauseMs = 20000;  // the test executive's pause between bursts
constexpr int kReaderBurstMs = 500;
constexpr int kUnitBoundMs = 120000;
constexpr int kNoCapFixture = 7;      // the fixture whose prober lacks cap_net_raw

enum class Fault { None, NoWrite, NeverBoots };

struct TrayUnit {
  int id = 0;
  Fault fault = Fault::None;
  std::string mac;
  std::string flashHex;  // empty: blank
  bool returned = false;  // a reject put back
  bool swapIn = false;    // swapped in quickly for the passed unit before it, under its MAC
};

// The units in the order the line hands them out.
class Tray {
 public:
  explicit Tray(int units) {
    const int lotA = units * 35 / 100, lotB = units * 70 / 100;
    int scattered = 0;
    for (int i = 0; i < units; ++i) {
      TrayUnit unit;
      unit.id = i;
      char mac[18];
      std::snprintf(mac, sizeof mac, "02:00:01:00:%02x:%02x", (i >> 8) & 0xFF, i & 0xFF);
      unit.mac = mac;
      if (i >= lotA && i < lotA + 8) {
        unit.fault = Fault::NoWrite;
      } else if (i >= lotB && i < lotB + 8) {
        unit.fault = Fault::NeverBoots;
      } else if (i % 29 == 14) {
        unit.fault = scattered++ % 2 == 0 ? Fault::NeverBoots : Fault::NoWrite;
      } else if (i % 23 == 11) {
        unit.swapIn = true;
      }
      units_.push_back(unit);
    }
  }
  std::optional<TrayUnit> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (units_.empty()) return std::nullopt;
    TrayUnit unit = units_.front();
    units_.pop_front();
    return unit;
  }
  // A reject back into the tray, some units further on.
  void PutBack(TrayUnit unit) {
    std::lock_guard<std::mutex> lock(mutex_);
    unit.returned = true;
    unit.swapIn = false;
    units_.insert(units_.begin() + static_cast<long>(std::min<std::size_t>(20, units_.size())), unit);
  }

 private:
  std::mutex mutex_;
  std::deque<TrayUnit> units_;
};

// What the simulator's side shows at a result: its request log's length
// then, and whether its application ran.
struct Evidence {
  std::size_t logBytes = 0;
  bool applicationRuns = false;
};

// The unit a fixture holds now, as far as the record hook needs it.
struct FixtureNow {
  std::mutex mutex;
  std::string logFile;
  int pingSwitch = -1;  // the unit namespace's icmp_echo_ignore_all, opened inside it
  std::vector<Evidence> recorded;  // at each pass or skip record of the unit
};

bool ApplicationRuns(int pingSwitch) {
  char value[4] = {};
  return pingSwitch >= 0 && pread(pingSwitch, value, sizeof value - 1, 0) > 0 && value[0] == '0';
}

Evidence EvidenceNow(FixtureNow &fixture) {
  Evidence evidence;
  struct stat info {};
  if (!fixture.logFile.empty() && stat(fixture.logFile.c_str(), &info) == 0) {
    evidence.logBytes = static_cast<std::size_t>(info.st_size);
  }
  evidence.applicationRuns = ApplicationRuns(fixture.pingSwitch);
  return evidence;
}

// The request log's lines from line `from` up to `bytes` show a cycle that
// read the whole image back after its last write, then sent 'E'.
bool LogProvesVerify(const std::string &text, std::size_t from, int imageBytes) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(" -- fault: request lost") != std::string::npos || line.find(" -- ignored") != std::string::npos ||
        line.find(" -- dropped") != std::string::npos || line.find(" -- refused") != std::string::npos) {
      line = "-";  // the device did not act on it
    }
    lines.push_back(line);
  }
  std::size_t end = lines.size();
  while (end > from && lines[end - 1].rfind("E ", 0) != 0) --end;
  if (end <= from) return false;  // no 'E' in this cycle
  std::vector<bool> read(static_cast<std::size_t>(imageBytes), false);
  for (std::size_t i = end - 1; i-- > from;) {
    const std::string &line = lines[i];
    if (line.rfind("B ", 0) == 0 || line.rfind("e ", 0) == 0 || line.rfind("X ", 0) == 0) break;
    unsigned n = 0, at = 0;
    if (line.rfind("g ", 0) == 0 && std::sscanf(line.c_str(), "g len=%*u n=%u at=0x%x", &n, &at) == 2) {
      for (unsigned b = at; b < at + n && b < read.size(); ++b) read[b] = true;
    }
  }
  return std::all_of(read.begin(), read.end(), [](bool r) { return r; });
}

struct Figures {
  std::atomic<int> unprovenShown{0}, unprovenRecorded{0}, leftWithoutRecord{0}, noResult{0};
  std::atomic<int> failed{0}, returned{0}, returnedFailedAgain{0}, swaps{0}, swapsFlashed{0};
  std::atomic<int> failAcks{0}, haltAcks{0}, resumes{0}, setupErrors{0};
};

// The timeline, and the checks that watch every snapshot and record.
class Watch : public Timeline {
 public:
  explicit Watch(std::vector<std::unique_ptr<FixtureNow>> &fixtures) : fixtures_(fixtures) {}

  void OnSnapshot(const StationSnapshot &snapshot) override {
    Timeline::OnSnapshot(snapshot);
    std::lock_guard<std::mutex> lock(watchMutex_);
    if (latched_.size() < snapshot.slots.size()) {
      latched_.resize(snapshot.slots.size(), false);
      acked_.resize(snapshot.slots.size(), false);
      halted_.resize(snapshot.slots.size(), 0);
    }
    for (std::size_t i = 0; i < snapshot.slots.size(); ++i) {
      const SlotSnapshot &slot = snapshot.slots[i];
      if (slot.failLatched && !latched_[i]) acked_[i] = false;
      if (!slot.failLatched && latched_[i] && !acked_[i]) ++releasedUnacknowledged_;
      if (slot.failLatched && slot.view.state != SlotState::Fail) ++latchedNotShownFail_;
      latched_[i] = slot.failLatched;
      if (slot.halt.halted) ++halted_[i];
    }
  }
  // The operator is about to acknowledge slot's latched fail.
  void Acknowledging(std::size_t slot) {
    std::lock_guard<std::mutex> lock(watchMutex_);
    if (slot < acked_.size()) acked_[slot] = true;
  }
  int HaltedSnapshots(std::size_t slot) const {
    std::lock_guard<std::mutex> lock(watchMutex_);
    return slot < halted_.size() ? halted_[slot] : 0;
  }
  int ReleasedUnacknowledged() const {
    std::lock_guard<std::mutex> lock(watchMutex_);
    return releasedUnacknowledged_;
  }
  int LatchedNotShownFail() const {
    std::lock_guard<std::mutex> lock(watchMutex_);
    return latchedNotShownFail_;
  }

 protected:
  void Noted(const StationEvent &event) override {
    if (event.kind != StationEvent::Kind::Unit || event.slot.size() != 1) return;
    if (event.text.rfind("pass", 0) != 0 && event.text.rfind("skipped", 0) != 0) return;
    const std::size_t f = static_cast<std::size_t>(event.slot[0] - 'A');
    if (f >= fixtures_.size()) return;
    FixtureNow &fixture = *fixtures_[f];
    std::lock_guard<std::mutex> lock(fixture.mutex);
    fixture.recorded.push_back(EvidenceNow(fixture));
  }

 private:
  std::vector<std::unique_ptr<FixtureNow>> &fixtures_;
  mutable std::mutex watchMutex_;
  std::vector<bool> latched_, acked_;
  std::vector<int> halted_;
  int releasedUnacknowledged_ = 0, latchedNotShownFail_ = 0;
};

// The system's I/O, but one fixture's prober has no cap_net_raw: presence
// falls back to ICMP echo (no MAC), as OpenPresenceProber would.
class BenchIo : public station::StationIo {
 public:
  explicit BenchIo(std::string noCapInterface) : noCap_(std::move(noCapInterface)), io_(station::SystemStationIo()) {}
  std::int64_t NowMs() override { return io_.NowMs(); }
  std::int64_t UtcNowMs() override { return io_.UtcNowMs(); }
  bool WallClockSynced() override { return io_.WallClockSynced(); }
  void Wait(const std::vector<pelk::NativeSocket> &handles, int timeoutMs) override { io_.Wait(handles, timeoutMs); }
  std::unique_ptr<pelk::UdpSocket> OpenUdp(const std::string &name, std::uint16_t port,
                                           pelk::OpenResult *result) override {
    return io_.OpenUdp(name, port, result);
  }
  std::unique_ptr<station::PresenceProber> OpenPresence(const station::PresenceTarget &target,
                                                        std::string *error) override {
    if (target.interfaceName != noCap_) return io_.OpenPresence(target, error);
    std::string echoError;
    auto prober = io_.OpenEcho(target, &echoError);
    *error = "ARP unavailable (no cap_net_raw)" + (prober ? std::string(": ICMP echo instead") : "; " + echoError);
    return prober;
  }
  std::unique_ptr<station::PresenceProber> OpenArp(const station::PresenceTarget &t, std::string *e) override {
    return io_.OpenArp(t, e);
  }
  std::unique_ptr<station::PresenceProber> OpenEcho(const station::PresenceTarget &t, std::string *e) override {
    return io_.OpenEcho(t, e);
  }
  std::unique_ptr<station::PresenceProber> OpenQuery(const station::PresenceTarget &t, std::string *e) override {
    return io_.OpenQuery(t, e);
  }
  std::unique_ptr<station::InterfaceCarrier> OpenCarrier(const std::string &name) override {
    return io_.OpenCarrier(name);
  }
  std::unique_ptr<station::RunningCommand> StartPower(const std::string &command, std::string *error) override {
    return io_.StartPower(command, error);
  }
  station::LogStorage &Storage() override { return io_.Storage(); }
  std::unique_ptr<station::LogLock> LockFolder(const std::string &folder, std::string *error) override {
    return io_.LockFolder(folder, error);
  }

 private:
  std::string noCap_;
  station::StationIo &io_;
};

struct Line {
  testbed::UnitBed &unitBed;
  station::StationEngine &engine;
  Watch &watch;
  Tray &tray;
  std::vector<std::unique_ptr<FixtureNow>> &now;
  Figures &figures;
  const std::vector<unsigned char> &image;
};

bool SetUnitArp(const std::string &ns, bool answers) {
  std::string error;
  return testbed::SetSysctlIn(ns, "net.ipv4.conf.eth0.arp_ignore", answers ? "0" : "8", &error);
}

// One fixture's operator: takes units from the tray until it is empty.
void RunFixture(Line line, int fixture, std::vector<UnitTimes> *out) {
  const std::string slotName(1, static_cast<char>('A' + fixture));
  const std::size_t index = static_cast<std::size_t>(fixture);
  FixtureNow &now = *line.now[index];
  const auto shows = [&](const StationSnapshot &s) -> SlotState {
    return s.slots.size() > index ? s.slots[index].view.state : SlotState::Empty;
  };
  const auto slotOf = [&]() -> SlotSnapshot {
    const StationSnapshot s = line.watch.Last();
    return s.slots.size() > index ? s.slots[index] : SlotSnapshot();
  };
  const std::string ns = line.unitBed.UnitNs(fixture);
  std::optional<TrayUnit> unit = line.tray.Take();
  bool swapped = false;        // the unit came in by a quick swap: the fixture's link is up
  std::string previousMac;
  int seed = 1;
  while (unit) {
    testbed::SimOptions options;
    options.pingFollowsState = true;
    options.appStartMs = kAppStartMs;
    options.bootTimeMs = kRebootMs;
    options.seed = static_cast<unsigned>(10007 * fixture + seed++);
    options.faults = {"lose:*:1", "lose-request:*:1"};
    if (unit->fault == Fault::NoWrite) options.faults.push_back("nowrite:B");
    options.neverBoots = unit->fault == Fault::NeverBoots;
    options.initialHex = unit->flashHex;
    options.extraArgs = {"--log", "requests.log"};
    if (swapped) unit->mac = previousMac;
    auto sim = std::make_unique<testbed::SimDevice>(ns, line.unitBed.UnitAddr(), options);
    if (!sim->Start() || !line.unitBed.SetMac(fixture, 0, unit->mac) ||
        !line.unitBed.SetGratuitousArp(fixture, 0, unit->id % 2 == 1) || !SetUnitArp(ns, true)) {
      std::fprintf(stderr, "fixture %d unit %d: cannot set up: %s\n", fixture, unit->id, sim->Error().c_str());
      ++line.figures.setupErrors;
      return;
    }
    {
      std::lock_guard<std::mutex> lock(now.mutex);
      now.logFile = sim->File("requests.log");
      now.recorded.clear();
    }
    const Clock::time_point inserted = Clock::now();
    const int haltsBefore = line.watch.HaltedSnapshots(index);
    if (!swapped) line.unitBed.Insert(fixture);
    if (swapped) {
      // The tile still shows the last unit's pass; the operator reads it once
      // the station had the time to see the swap.
      bed::WaitFor(line.watch, [&](const StationSnapshot &s) {
        return shows(s) != SlotState::Pass && shows(s) != SlotState::Skipped;
      }, kSwapLookMs);
    }
    const bool ended = bed::WaitFor(line.watch, [&](const StationSnapshot &s) {
      const SlotState state = shows(s);
      return state == SlotState::Pass || state == SlotState::Skipped ||
             (state == SlotState::Fail && s.slots[index].failLatched);
    }, kUnitBoundMs);
    const Clock::time_point shown = Clock::now();
    const SlotState result = shows(line.watch.Last());
    const bool good = ended && (result == SlotState::Pass || result == SlotState::Skipped);

    // The simulator's side of every pass or skip, shown or recorded.
    const std::string requestLog = [&] {
      std::string text;
      testbed::ReadFile(sim->File("requests.log"), &text);
      return text;
    }();
    const std::vector<unsigned char> flash = sim->Flash();
    const bool holdsImage = flash.size() >= line.image.size() && std::equal(line.image.begin(), line.image.end(), flash.begin());
    std::vector<Evidence> recorded;
    {
      std::lock_guard<std::mutex> lock(now.mutex);
      recorded = now.recorded;
      now.recorded.clear();
    }
    std::size_t cycleFrom = 0;  // the request log's line where this result's cycle began
    for (const Evidence &evidence : recorded) {
      const std::string upTo = requestLog.substr(0, std::min(evidence.logBytes, requestLog.size()));
      if (!(LogProvesVerify(upTo, cycleFrom, kImageBytes) && holdsImage && evidence.applicationRuns)) {
        ++line.figures.unprovenRecorded;
        std::fprintf(stderr, "fixture %d unit %d: recorded pass or skip without its proof\n", fixture, unit->id);
      }
      cycleFrom = static_cast<std::size_t>(std::count(upTo.begin(), upTo.end(), '\n'));
    }
    if (good && !(LogProvesVerify(requestLog, 0, kImageBytes) && holdsImage && ApplicationRuns(now.pingSwitch))) {
      ++line.figures.unprovenShown;
      std::fprintf(stderr, "fixture %d unit %d: shown %s without a verify and a started application\n", fixture,
                   unit->id, result == SlotState::Pass ? "PASS" : "skipped");
    }
    if (!ended) {
      ++line.figures.noResult;
      std::string events;
      std::istringstream all(line.watch.Events());
      for (std::string event; std::getline(all, event);) {
        if (event.find(" " + slotName + ": ") != std::string::npos) events += "  " + event + "\n";
      }
      std::fprintf(stderr, "fixture %d unit %d: no result in time; the slot's events:\n%s", fixture, unit->id,
                   events.c_str());
    }
    if (unit->swapIn && swapped && (requestLog.find("\nB ") != std::string::npos || requestLog.rfind("B ", 0) == 0)) {
      ++line.figures.swapsFlashed;
    }

    UnitTimes times;
    const bool plain = !swapped && line.watch.HaltedSnapshots(index) == haltsBefore;
    if (good && plain) times = MeasurePass(line.watch, slotName, inserted, shown, kAppStartMs, kRebootMs);

    std::optional<TrayUnit> next;
    if (good) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kOperatorMs));
      next = line.tray.Take();
    } else {
      if (ended) {
        ++line.figures.failed;
        if (unit->returned) ++line.figures.returnedFailedAgain;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kRejectMs));
    }
    const bool swapNext = good && next && next->swapIn;
    const Clock::time_point removed = Clock::now();
    if (swapNext) {
      // Out and in within the silence time: the link stays up, the unit's
      // stack falls silent for the gap (every second swap takes the link down
      // briefly instead).
      ++line.figures.swaps;
      const bool linkDrop = line.figures.swaps % 2 == 0;
      if (linkDrop) line.unitBed.Remove(fixture);
      SetUnitArp(ns, false);
      line.unitBed.SetPing(fixture, 0, false);
    } else {
      line.unitBed.Remove(fixture);
    }
    if (line.watch.UnitRecordsSince(slotName, inserted) == 0) {
      ++line.figures.leftWithoutRecord;
      std::fprintf(stderr, "fixture %d unit %d: left without a record\n", fixture, unit->id);
    }
    sim->Stop();
    if (ended && !good) {
      // The reject: every 20th goes back into the tray, as it is.
      const int failures = line.figures.failed.load();
      if (failures % 20 == 1) {
        TrayUnit back = *unit;
        back.flashHex = bed::HexText(sim->Flash());
        line.tray.PutBack(back);
        ++line.figures.returned;
      }
      if (slotOf().failLatched) {
        line.watch.Acknowledging(index);
        line.engine.Acknowledge(slotName);
        ++line.figures.failAcks;
      }
      // A slot halted by its stop rule: the fixture looked at, then released.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const SlotSnapshot after = slotOf();
      if (!after.failLatched && after.halt.halted && after.halt.reason.rfind("station", 0) != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSlotHaltLookMs));
        line.engine.Acknowledge(slotName);
        ++line.figures.haltAcks;
      }
    }
    if (!swapNext) {
      if (bed::WaitFor(line.watch, [&](const StationSnapshot &s) {
            const SlotState state = shows(s);
            return state == SlotState::Empty || state == SlotState::Halted;
          }, kUnitBoundMs)) {
        times.leave = Ms(removed, Clock::now());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kAbsentMs));
      if (!next) next = line.tray.Take();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(kSwapGapMs));
      if (line.figures.swaps % 2 == 0) line.unitBed.Insert(fixture);
    }
    out->push_back(times);
    previousMac = unit->mac;
    swapped = swapNext;
    unit = std::move(next);
  }
}

// The test executive: reads the stream in bursts, a short read every pause.
struct Reader {
  int fd = -1;
  std::size_t bytes = 0, lines = 0;
  void Run() {
    char buffer[65536];
    for (;;) {
      const Clock::time_point burst = Clock::now();
      while (Ms(burst, Clock::now()) < kReaderBurstMs) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        bytes += static_cast<std::size_t>(n);
        lines += static_cast<std::size_t>(std::count(buffer, buffer + n, '\n'));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kReaderPauseMs));
    }
  }
};

}  // namespace

int main(int argc, char **argv) {
  const int units = argc > 1 ? std::atoi(argv[1]) : 500;
  const int fixtures = argc > 2 ? std::atoi(argv[2]) : 8;
  std::string why;
  if (!testbed::NamespacesAvailable(&why)) {
    std::fprintf(stderr, "station-misbehaving-line-bench: %s\n", why.c_str());
    return 1;
  }
  testbed::UnitBed unitBed(fixtures);
  if (!unitBed.Ok()) {
    std::fprintf(stderr, "station-misbehaving-line-bench: %s\n", unitBed.Error().c_str());
    return 1;
  }
  std::vector<std::unique_ptr<FixtureNow>> now;
  for (int f = 0; f < fixtures; ++f) {
    unitBed.Remove(f);  // fixtures start empty
    now.push_back(std::make_unique<FixtureNow>());
    testbed::NetnsScope inside(unitBed.UnitNs(f));
    now.back()->pingSwitch = open("/proc/sys/net/ipv4/icmp_echo_ignore_all", O_RDONLY | O_CLOEXEC);
  }

  // The table goes to the terminal; standard output becomes the stream's pipe,
  // as small as the kernel allows, so a late reader is felt at once.
  std::FILE *table = fdopen(dup(STDOUT_FILENO), "w");
  int pipeEnds[2];
  if (!table || pipe(pipeEnds) != 0) return 1;
  fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096);
  std::fflush(stdout);
  dup2(pipeEnds[1], STDOUT_FILENO);
  close(pipeEnds[1]);
  Reader reader;
  reader.fd = pipeEnds[0];
  std::thread reading([&] { reader.Run(); });
  auto stream = std::make_unique<station::RecordStream>(station::StandardOutputSink());

  const std::vector<unsigned char> image = bed::TestImage(kImageBytes, 7);
  bed::Station stationBed(unitBed, image);
  stationBed.config.bootCheck.timeLimitMs = 10000;
  stationBed.config.stop.slotConsecutiveFails = 2;
  stationBed.config.stop.stationConsecutiveFails = 3;
  BenchIo io(fixtures > kNoCapFixture ? unitBed.Interface(kNoCapFixture) : std::string());
  stationBed.settings.io = &io;
  stationBed.settings.jsonLines = stream.get();
  Watch watch(now);
  std::string error;
  std::unique_ptr<station::StationEngine> engine = stationBed.Open(unitBed, watch, &error);
  if (!engine) {
    std::fprintf(stderr, "station-misbehaving-line-bench: %s\n", error.c_str());
    return 1;
  }
  const double cpuBefore = CpuSeconds();
  const Clock::time_point start = Clock::now();
  int status = -1;
  std::thread run([&] { status = engine->Run(); });

  Tray tray(units);
  Figures figures;
  std::atomic<bool> driving{true};
  std::thread resumer([&] {
    // The station's operator: a station halt is looked into, then resumed.
    Clock::time_point since{};
    bool halted = false;
    while (driving.load()) {
      const bool now = watch.Last().halt.halted;
      if (now && !halted) since = Clock::now();
      halted = now;
      if (halted && Ms(since, Clock::now()) >= kResumeAfterMs) {
        engine->AcknowledgeStation();
        ++figures.resumes;
        halted = false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::vector<std::vector<UnitTimes>> perFixture(static_cast<std::size_t>(fixtures));
  std::vector<std::thread> drivers;
  for (int f = 0; f < fixtures; ++f) {
    drivers.emplace_back(RunFixture, Line{unitBed, *engine, watch, tray, now, figures, image}, f,
                         &perFixture[static_cast<std::size_t>(f)]);
  }
  for (std::thread &driver : drivers) driver.join();
  driving = false;
  resumer.join();
  const double wallMs = Ms(start, Clock::now());
  engine->Drain();
  run.join();
  const double cpu = CpuSeconds() - cpuBefore;
  const bool streamWhole = stream->Finish(2 * kReaderPauseMs);
  stream.reset();
  dup2(fileno(table), STDOUT_FILENO);  // the pipe's last writer goes: the reader sees its end
  reading.join();

  std::vector<UnitTimes> all;
  for (const auto &list : perFixture) all.insert(all.end(), list.begin(), list.end());
  const int measured = static_cast<int>(std::count_if(all.begin(), all.end(), [](const UnitTimes &t) { return t.measured; }));

  const std::string logFile = watch.Last().logFile;
  const std::vector<nlohmann::json> records = bed::Station::Records(logFile);
  int passes = 0, fails = 0, skips = 0, unitRecords = 0, ackFails = 0, ackHalts = 0, halts = 0, resumes = 0,
      unitStarts = 0;
  for (const nlohmann::json &record : records) {
    const std::string kind = record.value("kind", "");
    if (kind == "unit") {
      ++unitRecords;
      const std::string result = record.value("result", "");
      passes += result == "pass";
      skips += result == "skipped";
      fails += result == "fail" && record.value("final_attempt", true);
    }
    unitStarts += kind == "unit_start";
    halts += kind == "halt";
    resumes += kind == "resume";
    if (kind == "ack") (record.value("released", "") == "fail" ? ackFails : ackHalts)++;
  }

  PrintOverheadTable(table, all, kAppStartMs);
  std::fprintf(table, "\n| goal | figure |\n|---|---|\n");
  std::fprintf(table, "| units shown pass or skipped without a verify and a started application (goal 0) | %d |\n",
               figures.unprovenShown.load());
  std::fprintf(table, "| pass or skipped records without them (goal 0) | %d |\n", figures.unprovenRecorded.load());
  std::fprintf(table, "| latched fails released without their own acknowledgement (goal 0) | %d |\n",
               watch.ReleasedUnacknowledged());
  std::fprintf(table, "| units that left no record (goal 0) | %d |\n", figures.leftWithoutRecord.load());
  std::fprintf(table, "| station overhead per unit, p95 (goal <= 1000 ms) | %.0f ms |\n",
               Percentile([&] {
                 std::vector<double> v;
                 for (const UnitTimes &t : all) if (t.measured) v.push_back(t.overhead);
                 return v;
               }(), 0.95));
  std::fprintf(table,
               "\n%d units in the tray on %d fixtures, %zu insertions (%d measured: passed at their own cycle, no "
               "swap, no halt over them); %d failed (latched), %d rejects put back, %d of them failed again; "
               "%d quick swaps under the same MAC, %d of them flashed; %d results not in time; %d set-up errors\n",
               units, fixtures, all.size(), measured, figures.failed.load(), figures.returned.load(),
               figures.returnedFailedAgain.load(), figures.swaps.load(), figures.swapsFlashed.load(),
               figures.noResult.load(), figures.setupErrors.load());
  std::fprintf(table,
               "log: %d unit records (%d pass, %d skipped, %d final fails), %d unit_start, %d halts, %d resumes, "
               "%d acks of fails (the operator gave %d), %d acks of halts (gave %d); the operator resumed %d "
               "times; latched fails not shown FAIL in %d snapshots\n",
               unitRecords, passes, skips, fails, unitStarts, halts, resumes, ackFails, figures.failAcks.load(),
               ackHalts, figures.haltAcks.load(), figures.resumes.load(), watch.LatchedNotShownFail());
  std::fprintf(table,
               "--json-lines: the reader took %zu lines (%zu bytes) in bursts of %d ms every %d s; the log holds %zu "
               "records; the stream %s\n",
               reader.lines, reader.bytes, kReaderBurstMs, kReaderPauseMs / 1000, records.size(),
               streamWhole ? "ended whole" : "did not end whole");
  std::fprintf(table, "wall %.1f s, %.0f units per hour\n", wallMs / 1000,
               (passes + skips + fails) * 3600000.0 / wallMs);
  std::fprintf(table,
               "station process CPU (engine and the bench's threads) %.2f s (%.1f %% of one core), peak memory %ld "
               "KiB; passes shown before their record: %d; exit status %d\n",
               cpu, 100 * cpu / (wallMs / 1000), PeakKib(), watch.PassesShownUnrecorded(), status);
  std::fflush(table);
  const bool met = figures.unprovenShown == 0 && figures.unprovenRecorded == 0 &&
                   watch.ReleasedUnacknowledged() == 0 && figures.leftWithoutRecord == 0;
  return met ? 0 : 1;
}
