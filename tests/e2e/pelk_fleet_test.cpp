// What a fleet's campaign asks of pelk: inventory without a reboot, flash
// that leaves a device holding the image alone, and the version proved
// after the restart.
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

TEST_F(PelkFleetTest, InventoryOfAReachableAndAnUnreachableDevice) {
  testbed::SimOptions options;
  options.sysDescr = "PELK demo 1.2";
  StartDevices(1, options);
  const std::string device = sim_->Addr(0);
  const std::string nobody = "198.18." + std::to_string(net_->Index()) + ".99";

  const PelkRun run = RunPelk({"inventory", device, nobody, "--json", "--timeout", "400"});
  EXPECT_EQ(run.result.exitStatus, 2) << run.result.Describe();
  ASSERT_TRUE(run.report.is_array()) << run.result.out;
  ASSERT_EQ(run.report.size(), 2u);
  const nlohmann::json &found = run.report[0];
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

}  // namespace
}  // namespace pelk::e2e
