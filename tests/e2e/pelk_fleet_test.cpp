// What a fleet's campaign asks of pelk: inventory without a reboot, flash
// that leaves a device holding the image alone, and the version proved
// after the restart.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "pelk_harness.h"

namespace pelk::e2e {
namespace {

std::string Letters(const std::vector<std::string> &requests) { return Commands(requests); }

// Wine has no ARP of its own: there the MAC stays unknown.
bool UnderWine() {
  const char *runner = std::getenv("PELK_RUNNER");
  return runner != nullptr && *runner != '\0';
}

class PelkFleetTest : public PelkTest {};

// Many devices, one of another version, and an address nobody holds, in one
// run: each answer lands on its own device, in the order given, and every
// device is heard within its own time, however many there are.
TEST_F(PelkFleetTest, InventoryOfReachableDevicesAndAnUnreachableOne) {
  testbed::SimOptions options;
  options.sysDescr = "PELK demo 1.2";
  options.deviceSettings[1] = "sys-descr=PELK demo 1.3";
  constexpr int kDevices = 64;
  StartDevices(kDevices, options);
  const std::string device = sim_->Addr(0);
  const std::string nobody = "198.18." + std::to_string(net_->Index()) + ".99";

  // A stale neighbour entry for the silent address: the MAC must come from
  // a reply on the wire, never from the cache.
  const testbed::ProcessResult stale =
      testbed::Process({"ip", "-n", net_->HostNs(), "neigh", "replace", nobody, "lladdr", "02:de:ad:be:ef:01", "nud",
                        "permanent", "dev", "veth-h"},
                       {"", "", {}})
          .Run(10000);
  ASSERT_EQ(stale.exitStatus, 0) << stale.Describe();

  std::vector<std::string> args{"inventory", sim_->Addr(1), nobody, device};
  for (int i = 2; i < kDevices; ++i) args.push_back(sim_->Addr(i));
  args.insert(args.end(), {"--json", "--timeout", "400"});
  const PelkRun run = RunPelk(args);
  EXPECT_EQ(run.result.exitStatus, 2) << run.result.Describe();
  ASSERT_TRUE(run.report.is_array()) << run.result.out;
  ASSERT_EQ(run.report.size(), static_cast<std::size_t>(kDevices + 1));
  for (int i = 2; i < kDevices; ++i) {
    const nlohmann::json &entry = run.report[static_cast<std::size_t>(i + 1)];
    EXPECT_EQ(entry["address"], sim_->Addr(i));
    EXPECT_EQ(entry["sys_descr"], "PELK demo 1.2") << entry.dump();
    EXPECT_TRUE(entry["error"].is_null()) << entry.dump();
    if (!UnderWine()) {
      EXPECT_EQ(entry["mac_source"], "arp") << entry.dump();
    }
  }
  EXPECT_EQ(run.report[0]["address"], sim_->Addr(1));
  EXPECT_EQ(run.report[0]["sys_descr"], "PELK demo 1.3");
  EXPECT_TRUE(run.report[0]["echo_ms"].is_number());
  const nlohmann::json &found = run.report[2];
  EXPECT_EQ(found["address"], device);
  EXPECT_EQ(found["reachable"], true) << found.dump();
  EXPECT_TRUE(found["echo_ms"].is_number()) << found.dump();
  EXPECT_EQ(found["sys_descr"], "PELK demo 1.2");
  EXPECT_TRUE(found["error"].is_null()) << found.dump();
  if (!UnderWine()) {
    EXPECT_TRUE(found["mac"].is_string()) << found.dump();
    EXPECT_EQ(found["mac_source"], "arp");
  }
  const nlohmann::json &silent = run.report[1];
  EXPECT_EQ(silent["address"], nobody);
  EXPECT_EQ(silent["reachable"], false);
  EXPECT_TRUE(silent["echo_ms"].is_null());
  EXPECT_TRUE(silent["sys_descr"].is_null());
  EXPECT_TRUE(silent["mac"].is_null());
  EXPECT_EQ(silent["mac_source"], "none");
  EXPECT_TRUE(silent["error"].is_string());

  const PelkRun alone = RunPelk({"inventory", device, "--community", "site7ro"});
  EXPECT_EQ(alone.result.exitStatus, 0) << alone.result.Describe();
  ASSERT_EQ(alone.out.size(), 1u) << alone.result.out;
  EXPECT_NE(alone.out[0].find(device + ": reachable"), std::string::npos) << alone.out[0];
  EXPECT_NE(alone.out[0].find("sysDescr \"PELK demo 1.2\""), std::string::npos) << alone.out[0];

  // Nothing went to the boot-loader or the reboot port: the device only
  // heard SNMP.
  const std::vector<std::string> requests = RequestsOf(0);
  EXPECT_FALSE(requests.empty());
  EXPECT_EQ(Letters(requests).find_first_not_of('S'), std::string::npos) << Letters(requests);
}

// The second run of a campaign changes nothing: the device holds the image,
// is only read back and restarted, and must still boot the version asked for.
TEST_F(PelkFleetTest, SkipCurrentTwiceThenAVersionThatDoesNotRun) {
  testbed::SimOptions options;
  options.sysDescr = "PELK demo 1.2";
  StartDevices(1, options, Pattern(700, 11));
  const std::string device = sim_->Addr(0);
  const std::string firmware = WriteFirmware(Pattern(1500, 22));

  const PelkRun first = RunPelk({"flash", firmware, device, "--skip-current", "--expect-version", "demo 1.2",
                                 "--no-backup", "--json"});
  EXPECT_EQ(first.result.exitStatus, 0) << first.result.Describe();
  ASSERT_EQ(first.report.size(), 1u) << first.result.out;
  EXPECT_EQ(first.report[0]["ok"], true) << first.report[0].dump();
  EXPECT_EQ(first.report[0]["changed"], true);
  EXPECT_EQ(first.report[0]["current"], false);
  EXPECT_EQ(first.report[0]["running_version"], "PELK demo 1.2");
  const std::string firstLetters = Letters(RequestsOf(0));
  EXPECT_EQ(std::count(firstLetters.begin(), firstLetters.end(), 'e'), 1) << firstLetters;

  const PelkRun second = RunPelk({"flash", firmware, device, "--skip-current", "--snmp", "--json"});
  EXPECT_EQ(second.result.exitStatus, 0) << second.result.Describe();
  ASSERT_EQ(second.report.size(), 1u) << second.result.out;
  EXPECT_EQ(second.report[0]["ok"], true) << second.report[0].dump();
  EXPECT_EQ(second.report[0]["current"], true);
  EXPECT_EQ(second.report[0]["changed"], false);
  EXPECT_EQ(second.report[0]["step"], "done");
  EXPECT_EQ(second.report[0]["running_version"], "PELK demo 1.2");
  EXPECT_TRUE(second.report[0]["backup"].is_null());  // nothing erased, nothing backed up
  EXPECT_TRUE(second.backups.empty());
  const std::string secondLetters = Letters(RequestsOf(0)).substr(firstLetters.size());
  EXPECT_EQ(secondLetters.find_first_of("eB"), std::string::npos) << secondLetters;
  EXPECT_NE(secondLetters.find('E'), std::string::npos) << secondLetters;  // restarted all the same

  const PelkRun third = RunPelk({"flash", firmware, device, "--skip-current", "--expect-version", "2.0", "--json"});
  EXPECT_EQ(third.result.exitStatus, 2) << third.result.Describe();
  ASSERT_EQ(third.report.size(), 1u) << third.result.out;
  EXPECT_EQ(third.report[0]["ok"], false);
  EXPECT_EQ(third.report[0]["step"], "boot");
  EXPECT_EQ(third.report[0]["current"], true);
  EXPECT_EQ(third.report[0]["running_version"], "PELK demo 1.2");
  EXPECT_NE(third.report[0]["error"].get<std::string>().find("\"2.0\""), std::string::npos) << third.report[0].dump();
  const Bytes image = Pattern(1500, 22);
  const Bytes flash = FlashOf(0);
  ASSERT_GE(flash.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

}  // namespace
}  // namespace pelk::e2e
