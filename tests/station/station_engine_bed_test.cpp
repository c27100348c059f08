// The whole station in a bed of fixtures, all units at one address: the
// engine with its sockets and probers opened in the station namespace,
// pelk-sim as each unit. Judged by the exit status, the log's records and
// the units' flash. Needs root and network namespaces; skips without them.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "production_log.h"
#include "station_bed.h"
#include "station_io.h"

namespace pelk::station {
namespace {

namespace testbed = pelk::testbed;
using testbed::FixtureKind;
using testbed::SimDevice;
using testbed::TempDir;
using testbed::UnitBed;

// The bed's station, with the test's own checks around opening it.
struct TestStation : bed::Station {
  bed::Recorder recorder;
  using bed::Station::Station;

  std::unique_ptr<StationEngine> Open(const UnitBed &unitBed) {
    std::string error;
    std::unique_ptr<StationEngine> engine = bed::Station::Open(unitBed, recorder, &error);
    EXPECT_TRUE(engine) << error;
    return engine;
  }
  int Run(const UnitBed &unitBed) {
    std::unique_ptr<StationEngine> engine = Open(unitBed);
    return engine ? engine->Run() : -1;
  }
  template <typename Done>
  bool WaitFor(Done done, int ms) const {
    return bed::WaitFor(recorder, done, ms);
  }
  std::vector<nlohmann::json> Units() const { return bed::Station::Units(recorder.Last().logFile); }
};

TEST(StationEngine, OnceFlashesABlankUnitVerifiesItAndProvesItBoots) {
  std::string why;
  if (!testbed::NamespacesAvailable(&why)) GTEST_SKIP() << why;
  UnitBed bed(1);
  ASSERT_TRUE(bed.Ok()) << bed.Error();
  const std::vector<unsigned char> content = bed::TestImage(3000, 1);
  SimDevice sim(bed.UnitNs(0), bed.UnitAddr());
  ASSERT_TRUE(sim.Start()) << sim.Error();
  TestStation station(bed, content);
  station.settings.once = true;
  station.settings.onceWaitMs = 10000;

  EXPECT_EQ(station.Run(bed), kStationAllPassed) << station.recorder.Events();

  const auto units = station.Units();
  ASSERT_EQ(units.size(), 1u) << station.recorder.Events();
  EXPECT_EQ(units[0]["result"], "pass");
  EXPECT_EQ(units[0]["step"], "boot");
  EXPECT_EQ(units[0]["mac"], bed.Mac(0));
  EXPECT_EQ(units[0]["mac_source"], "arp");
  sim.Stop();
  const std::vector<unsigned char> flash = sim.Flash();
  ASSERT_GE(flash.size(), content.size());
  EXPECT_TRUE(std::equal(content.begin(), content.end(), flash.begin()));
}

SlotState StateOf(const StationSnapshot &snapshot, std::size_t slot) {
  return slot < snapshot.slots.size() ? snapshot.slots[slot].view.state : SlotState::Empty;
}

std::string Summary(const std::vector<nlohmann::json> &units) {
  std::string text;
  for (const auto &unit : units) {
    text += unit["slot"].get<std::string>() + " " + unit["result"].get<std::string>() + " " +
            unit["step"].get<std::string>() + " attempt " + std::to_string(unit["attempt"].get<int>()) + "\n";
  }
  return text;
}

// Four fixtures at one address; six units arrive in turn: two good ones in
// fixture A, one after the other; a liar whose writes do not stick in B; one
// that already holds the image in C; in D one pulled out mid-write, then one
// whose application never starts.
TEST(StationEngine, FourFixturesSixUnits) {
  std::string why;
  if (!testbed::NamespacesAvailable(&why)) GTEST_SKIP() << why;
  UnitBed bed(4);
  ASSERT_TRUE(bed.Ok()) << bed.Error();
  const std::vector<unsigned char> content = bed::TestImage(16 * 1024, 2);
  TestStation station(bed, content);
  station.config.bootCheck.timeLimitMs = 3000;
  station.config.stop.slotConsecutiveFails = 2;  // D's two failed units halt it
  station.config.bootCheck.snmp = true;

  // Good units answer ping and SNMP only once their application runs.
  testbed::SimOptions good, liar, holder, slow, neverBoots;
  good.pingFollowsState = true;
  good.appStartMs = 300;
  good.sysDescr = "PELK app 2.1";
  neverBoots.pingFollowsState = true;
  neverBoots.neverBoots = true;
  liar.faults = {"nowrite:B"};
  holder.initialHex = bed::HexText(content);
  holder.sysDescr = good.sysDescr;  // skipped only once its application answers too
  slow.replyDelayMs = 15;
  auto goodA = std::make_unique<SimDevice>(bed.UnitNs(0), bed.UnitAddr(), good);
  SimDevice liarB(bed.UnitNs(1), bed.UnitAddr(), liar), holderC(bed.UnitNs(2), bed.UnitAddr(), holder);
  auto pulledD = std::make_unique<SimDevice>(bed.UnitNs(3), bed.UnitAddr(), slow);
  for (SimDevice *sim : {goodA.get(), &liarB, &holderC, pulledD.get()}) ASSERT_TRUE(sim->Start()) << sim->Error();

  std::unique_ptr<StationEngine> engine = station.Open(bed);
  ASSERT_TRUE(engine);
  int status = -1;
  std::thread run([&] { status = engine->Run(); });
  const auto state = [](std::size_t slot, SlotState wanted) {
    return [slot, wanted](const StationSnapshot &s) { return StateOf(s, slot) == wanted; };
  };

  // D: pulled out while it writes.
  EXPECT_TRUE(station.WaitFor([](const StationSnapshot &s) { return s.slots.size() == 4 && s.slots[3].view.step == "write"; },
                              30000));
  bed.Remove(3);
  // A passes; C is skipped; B fails twice and stays failed.
  EXPECT_TRUE(station.WaitFor(state(0, SlotState::Pass), 30000)) << station.recorder.Events();
  EXPECT_TRUE(station.WaitFor(state(2, SlotState::Skipped), 30000)) << station.recorder.Events();
  EXPECT_TRUE(station.WaitFor(state(1, SlotState::Fail), 60000)) << station.recorder.Events();

  // A's unit leaves; the next one (a new MAC, a blank flash) arrives.
  bed.Remove(0);
  EXPECT_TRUE(station.WaitFor(state(0, SlotState::Empty), 10000));
  goodA->Stop();
  const std::vector<unsigned char> firstFlash = goodA->Flash();
  goodA = std::make_unique<SimDevice>(bed.UnitNs(0), bed.UnitAddr(), good);
  ASSERT_TRUE(goodA->Start()) << goodA->Error();
  bed.SetMac(0, 0, "02:00:00:00:0a:05");
  bed.Insert(0);
  EXPECT_TRUE(station.WaitFor([](const StationSnapshot &s) { return s.counts.passed == 2 && StateOf(s, 0) == SlotState::Pass; },
                              30000))
      << station.recorder.Events();

  // D's pulled unit fails and is latched; acknowledged, the next unit comes.
  EXPECT_TRUE(station.WaitFor(state(3, SlotState::Fail), 60000)) << station.recorder.Events();
  pulledD->Stop();
  pulledD = std::make_unique<SimDevice>(bed.UnitNs(3), bed.UnitAddr(), neverBoots);
  ASSERT_TRUE(pulledD->Start()) << pulledD->Error();
  bed.SetMac(3, 0, "02:00:00:00:0d:06");
  bed.Insert(3);
  // That a latched fail takes no new unit is the fake line's test.
  EXPECT_EQ(StateOf(station.recorder.Last(), 3), SlotState::Fail);
  engine->Acknowledge("D");
  EXPECT_TRUE(station.WaitFor(state(3, SlotState::Working), 10000)) << station.recorder.Events();
  // Its second failed unit in a row halts the slot under its latched fail;
  // another shell acknowledges the fail, then the halt.
  EXPECT_TRUE(station.WaitFor([](const StationSnapshot &s) { return s.slots[3].failLatched && s.slots[3].halt.halted; },
                              60000))
      << station.recorder.Events();
  EXPECT_EQ(StateOf(station.recorder.Last(), 3), SlotState::Fail);
  std::string error;
  ASSERT_TRUE(RequestAcknowledge(AckFilePath(station.config.logFolder), "D", &error)) << error;
  EXPECT_TRUE(station.WaitFor(state(3, SlotState::Halted), 5000)) << station.recorder.Events();
  ASSERT_TRUE(RequestAcknowledge(AckFilePath(station.config.logFolder), "D", &error)) << error;
  EXPECT_TRUE(station.WaitFor(state(3, SlotState::Empty), 5000)) << station.recorder.Events();

  // B is still latched; the drain ends the run.
  EXPECT_EQ(StateOf(station.recorder.Last(), 1), SlotState::Fail);
  engine->Drain();
  run.join();
  EXPECT_EQ(status, kStationSomeFailed);

  const auto units = station.Units();
  const std::string summary = Summary(units);
  std::map<std::string, std::vector<std::string>> bySlot;
  for (const auto &unit : units) {
    bySlot[unit["slot"].get<std::string>()].push_back(unit["result"].get<std::string>() + "/" +
                                                       unit["step"].get<std::string>() + "/" +
                                                       std::to_string(unit["attempt"].get<int>()));
  }
  EXPECT_EQ(bySlot["A"], (std::vector<std::string>{"pass/boot/1", "pass/boot/1"})) << summary;
  // The liar's writes are caught by the read-back, in the write step's read
  // forward or in the verify.
  ASSERT_EQ(bySlot["B"].size(), 2u) << summary;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    const std::string &b = bySlot["B"][attempt - 1];
    EXPECT_TRUE(b == "fail/write/" + std::to_string(attempt) || b == "fail/verify/" + std::to_string(attempt)) << summary;
  }
  EXPECT_EQ(bySlot["C"], (std::vector<std::string>{"skipped/check/1"})) << summary;
  ASSERT_EQ(bySlot["D"].size(), 3u) << summary;
  EXPECT_EQ(bySlot["D"][0].substr(0, 5), "fail/") << summary;
  // The unit that never starts fails its boot check; hung since, its retry
  // cannot reach the boot-loader.
  EXPECT_EQ(bySlot["D"][1], "fail/boot/1") << summary;
  EXPECT_EQ(bySlot["D"][2], "fail/reboot/2") << summary;
  EXPECT_EQ(units[0]["image"]["sha256"], station.image->fileSha256);
  for (const auto &unit : units) {
    if (unit["result"] == "pass") {
      EXPECT_EQ(unit["running_version"], "PELK app 2.1");
    }
  }

  const StationCounts counts = station.recorder.Last().counts;
  EXPECT_EQ(counts.passed, 2);
  EXPECT_EQ(counts.failed, 3);
  EXPECT_EQ(counts.skipped, 1);
  EXPECT_EQ(station.recorder.PassesShownUnrecorded(), 0);

  goodA->Stop();
  for (const std::vector<unsigned char> &flash : {firstFlash, goodA->Flash()}) {
    ASSERT_GE(flash.size(), content.size());
    EXPECT_TRUE(std::equal(content.begin(), content.end(), flash.begin()));
  }
}

// A unit behind a proxy-ARP router is flashed without a MAC (the router's
// is not the unit's); two units answering at one address halt their slot
// before anything is sent to either.
TEST(StationEngine, ARoutedUnitHasNoMacAndADuplicateAddressHaltsItsSlot) {
  std::string why;
  if (!testbed::NamespacesAvailable(&why)) GTEST_SKIP() << why;
  UnitBed bed({FixtureKind::Routed, FixtureKind::Shared});
  ASSERT_TRUE(bed.Ok()) << bed.Error();
  const std::vector<unsigned char> content = bed::TestImage(2000, 3);
  SimDevice routed(bed.UnitNs(0), bed.UnitAddr()), first(bed.UnitNs(1, 0), bed.UnitAddr()),
      second(bed.UnitNs(1, 1), bed.UnitAddr());
  for (SimDevice *sim : {&routed, &first, &second}) ASSERT_TRUE(sim->Start()) << sim->Error();
  TestStation station(bed, content);
  std::unique_ptr<StationEngine> engine = station.Open(bed);
  ASSERT_TRUE(engine);
  int status = -1;
  std::thread run([&] { status = engine->Run(); });
  EXPECT_TRUE(station.WaitFor([](const StationSnapshot &s) { return StateOf(s, 0) == SlotState::Pass; }, 30000))
      << station.recorder.Events();
  EXPECT_TRUE(station.WaitFor([](const StationSnapshot &s) { return StateOf(s, 1) == SlotState::Halted; }, 10000))
      << station.recorder.Events();
  const StationSnapshot shown = station.recorder.Last();
  EXPECT_NE(shown.slots[1].view.instruction.find("duplicate address"), std::string::npos);
  EXPECT_EQ(shown.slots[0].view.mac, "");
  engine->Drain();
  run.join();
  EXPECT_EQ(status, kStationAllPassed);

  const auto units = station.Units();
  ASSERT_EQ(units.size(), 1u) << Summary(units);
  EXPECT_EQ(units[0]["slot"], "A");
  EXPECT_EQ(units[0]["result"], "pass");
  EXPECT_TRUE(units[0]["mac"].is_null());
  EXPECT_EQ(units[0]["mac_source"], "none");
  EXPECT_TRUE(first.RequestLog().empty() && second.RequestLog().empty()) << "a unit of a duplicate address was spoken to";
  LogContents contents;
  std::string error;
  ASSERT_TRUE(ReadLog(shown.logFile, &contents, &error)) << error;
  int halts = 0;
  for (const auto &record : contents.records) {
    if (record["kind"] == "halt" && record["slot"] == "B") ++halts;
  }
  EXPECT_EQ(halts, 1);
}

// An abort stops every unit at once: one in its write is recorded
// interrupted and left in its boot-loader for the next attempt; one still in
// its check (nothing erased) is sent back to its application.
TEST(StationEngine, AnAbortRecordsUnitsInterruptedAndRestartsTheOnesNotErased) {
  std::string why;
  if (!testbed::NamespacesAvailable(&why)) GTEST_SKIP() << why;
  UnitBed bed(2);
  ASSERT_TRUE(bed.Ok()) << bed.Error();
  const std::vector<unsigned char> content = bed::TestImage(16 * 1024, 4);
  testbed::SimOptions writing, checking;
  writing.replyDelayMs = 20;
  checking.replyDelayMs = 20;
  // Reads go several at a time: a device busy 30 ms with each request
  // keeps the check in its verify while the other unit writes.
  checking.extraArgs = {"--service-time", "30"};
  checking.initialHex = bed::HexText(content);
  SimDevice simA(bed.UnitNs(0), bed.UnitAddr(), writing), simB(bed.UnitNs(1), bed.UnitAddr(), checking);
  ASSERT_TRUE(simA.Start() && simB.Start()) << simA.Error() << simB.Error();
  TestStation station(bed, content);
  std::unique_ptr<StationEngine> engine = station.Open(bed);
  ASSERT_TRUE(engine);
  int status = -1;
  std::thread run([&] { status = engine->Run(); });
  EXPECT_TRUE(station.WaitFor(
      [](const StationSnapshot &s) {
        return s.slots.size() == 2 && s.slots[0].view.step == "write" && s.slots[1].view.step == "verify" &&
               s.slots[1].view.done > 0;
      },
      30000))
      << station.recorder.Events();
  engine->Abort();
  run.join();
  EXPECT_EQ(status, kStationSomeFailed);

  const auto units = station.Units();
  ASSERT_EQ(units.size(), 2u) << Summary(units);
  for (const auto &unit : units) {
    EXPECT_EQ(unit["result"], "aborted");
    EXPECT_EQ(unit["step"], "interrupted");
    EXPECT_EQ(unit["error"], unit["slot"] == "A" ? "interrupted after the erase" : "interrupted before the erase");
  }
  const auto lastCommand = [](const std::vector<std::string> &log) {
    return log.empty() ? std::string() : log.back().substr(0, 1);
  };
  EXPECT_NE(lastCommand(simA.RequestLog()), "E");
  EXPECT_EQ(lastCommand(simB.RequestLog()), "E");
}

// Two units fail and the station halts over their latched fails; the
// station's resume, from another shell, leaves both latched and shown FAIL,
// each released by its own acknowledgement only.
TEST(StationEngine, AResumeOverTwoLatchedFailsLeavesBothLatched) {
  std::string why;
  if (!testbed::NamespacesAvailable(&why)) GTEST_SKIP() << why;
  UnitBed bed(2);
  ASSERT_TRUE(bed.Ok()) << bed.Error();
  const std::vector<unsigned char> content = bed::TestImage(2000, 5);
  testbed::SimOptions liar;
  liar.faults = {"nowrite:B"};
  SimDevice simA(bed.UnitNs(0), bed.UnitAddr(), liar), simB(bed.UnitNs(1), bed.UnitAddr(), liar);
  ASSERT_TRUE(simA.Start() && simB.Start()) << simA.Error() << simB.Error();
  TestStation station(bed, content);
  station.config.stop = StopRules{0, 2};
  station.config.attemptsPerMac = 1;
  std::unique_ptr<StationEngine> engine = station.Open(bed);
  ASSERT_TRUE(engine);
  int status = -1;
  std::thread run([&] { status = engine->Run(); });
  const auto bothLatched = [](const StationSnapshot &s) {
    return s.slots.size() == 2 && s.slots[0].failLatched && s.slots[1].failLatched &&
           StateOf(s, 0) == SlotState::Fail && StateOf(s, 1) == SlotState::Fail;
  };
  EXPECT_TRUE(station.WaitFor([&](const StationSnapshot &s) { return s.halt.halted && bothLatched(s); }, 30000))
      << station.recorder.Events();
  std::string error;
  ASSERT_TRUE(RequestStationAcknowledge(AckFilePath(station.config.logFolder), &error)) << error;
  EXPECT_TRUE(station.WaitFor([&](const StationSnapshot &s) { return !s.halt.halted; }, 5000))
      << station.recorder.Events();
  EXPECT_TRUE(bothLatched(station.recorder.Last())) << station.recorder.Events();
  engine->Acknowledge("B");
  EXPECT_TRUE(station.WaitFor([](const StationSnapshot &s) { return StateOf(s, 1) == SlotState::Empty; }, 5000));
  const StationSnapshot after = station.recorder.Last();
  EXPECT_TRUE(after.slots[0].failLatched) << "A's fail went with B's acknowledgement";
  EXPECT_EQ(StateOf(after, 0), SlotState::Fail);
  engine->Drain();
  run.join();
  EXPECT_EQ(status, kStationSomeFailed);
  EXPECT_EQ(station.Units().size(), 2u);
}

// A reject holds the image, and its application never starts: put back into
// a fixture, its check finds the image and its boot check fails it again,
// never "skipped".
TEST(StationEngine, ARejectPutBackFailsAgain) {
  std::string why;
  if (!testbed::NamespacesAvailable(&why)) GTEST_SKIP() << why;
  UnitBed bed(1);
  ASSERT_TRUE(bed.Ok()) << bed.Error();
  const std::vector<unsigned char> content = bed::TestImage(3000, 3);
  testbed::SimOptions reject;
  reject.initialHex = bed::HexText(content);
  reject.neverBoots = true;
  reject.pingFollowsState = true;
  SimDevice sim(bed.UnitNs(0), bed.UnitAddr(), reject);
  ASSERT_TRUE(sim.Start()) << sim.Error();
  TestStation station(bed, content);
  station.config.bootCheck.timeLimitMs = 1000;
  station.settings.once = true;
  station.settings.onceWaitMs = 10000;

  EXPECT_EQ(station.Run(bed), kStationSomeFailed) << station.recorder.Events();
  const auto units = station.Units();
  ASSERT_EQ(units.size(), 1u) << station.recorder.Events();
  EXPECT_EQ(units[0]["result"], "fail");
  EXPECT_EQ(units[0]["step"], "boot");
  EXPECT_EQ(units[0]["error"], "the application did not answer ICMP echo within 1000 ms");
  sim.Stop();
  const std::vector<std::string> requests = sim.RequestLog();
  EXPECT_TRUE(std::none_of(requests.begin(), requests.end(), [](const std::string &line) { return line[0] == 'e'; }))
      << "a unit that holds the image is not erased";
}

// The system's I/O, but presence by ICMP echo only and no link state: a
// fixture behind a switch, on a station without the capability for ARP.
class EchoOnlyIo : public StationIo {
 public:
  std::int64_t NowMs() override { return system_.NowMs(); }
  std::int64_t UtcNowMs() override { return system_.UtcNowMs(); }
  bool WallClockSynced() override { return system_.WallClockSynced(); }
  void Wait(const std::vector<NativeSocket> &handles, int timeoutMs) override { system_.Wait(handles, timeoutMs); }
  std::unique_ptr<UdpSocket> OpenUdp(const std::string &interfaceName, std::uint16_t localPort,
                                     OpenResult *result) override {
    return system_.OpenUdp(interfaceName, localPort, result);
  }
  std::unique_ptr<PresenceProber> OpenPresence(const PresenceTarget &target, std::string *error) override {
    return system_.OpenEcho(target, error);
  }
  std::unique_ptr<PresenceProber> OpenArp(const PresenceTarget &target, std::string *error) override {
    return system_.OpenArp(target, error);
  }
  std::unique_ptr<PresenceProber> OpenEcho(const PresenceTarget &target, std::string *error) override {
    return system_.OpenEcho(target, error);
  }
  std::unique_ptr<PresenceProber> OpenQuery(const PresenceTarget &target, std::string *error) override {
    return system_.OpenQuery(target, error);
  }
  std::unique_ptr<InterfaceCarrier> OpenCarrier(const std::string &) override { return nullptr; }
  std::unique_ptr<RunningCommand> StartPower(const std::string &command, std::string *error) override {
    return system_.StartPower(command, error);
  }
  LogStorage &Storage() override { return system_.Storage(); }
  std::unique_ptr<LogLock> LockFolder(const std::string &folder, std::string *error) override {
    return system_.LockFolder(folder, error);
  }

 private:
  StationIo &system_ = SystemStationIo();
};

// A passed unit swapped for a blank one within the silence time, where
// nothing tells the two apart: the same MAC (the link going down says it
// left), or presence by ICMP echo with no link state (answers back after a
// break). The blank unit is flashed, never shown as the last one's pass.
TEST(StationEngine, ABlankUnitSwappedInWithinTheSilenceTimeIsFlashed) {
  std::string why;
  if (!testbed::NamespacesAvailable(&why)) GTEST_SKIP() << why;
  UnitBed bed(1);
  ASSERT_TRUE(bed.Ok()) << bed.Error();
  const std::vector<unsigned char> content = bed::TestImage(3000, 4);
  for (const bool echoOnly : {false, true}) {
    SCOPED_TRACE(echoOnly ? "ICMP echo, no link state" : "the same MAC");
    auto sim = std::make_unique<SimDevice>(bed.UnitNs(0), bed.UnitAddr());
    ASSERT_TRUE(sim->Start()) << sim->Error();
    ASSERT_TRUE(bed.Insert(0)) << bed.Error();
    TestStation station(bed, content);
    station.config.presence.leaveSilenceMs = 5000;
    EchoOnlyIo echoOnlyIo;
    if (echoOnly) station.settings.io = &echoOnlyIo;
    std::unique_ptr<StationEngine> engine = station.Open(bed);
    ASSERT_TRUE(engine);
    std::thread run([&] { engine->Run(); });
    const auto passes = [](int n) {
      return [n](const StationSnapshot &s) { return s.counts.passed == n && StateOf(s, 0) == SlotState::Pass; };
    };
    EXPECT_TRUE(station.WaitFor(passes(1), 20000)) << station.recorder.Events();

    // Out, and a blank one in under the same MAC, within a second.
    bed.Remove(0);
    sim->Stop();
    sim = std::make_unique<SimDevice>(bed.UnitNs(0), bed.UnitAddr());
    ASSERT_TRUE(sim->Start()) << sim->Error();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    bed.Insert(0);
    EXPECT_TRUE(station.WaitFor(passes(2), 20000)) << station.recorder.Events();
    engine->Drain();
    run.join();
    sim->Stop();
    const std::vector<unsigned char> flash = sim->Flash();
    ASSERT_GE(flash.size(), content.size());
    EXPECT_TRUE(std::equal(content.begin(), content.end(), flash.begin())) << "the blank unit was not flashed";
    EXPECT_EQ(station.recorder.PassesShownUnrecorded(), 0);
    const auto units = station.Units();
    ASSERT_EQ(units.size(), 2u) << Summary(units);
    EXPECT_EQ(units[1]["result"], "pass");
    EXPECT_EQ(units[1]["mac_source"], echoOnly ? "none" : "arp");
  }
}

}  // namespace
}  // namespace pelk::station
