// pelk inventory without sockets: one device's probes on a fake clock, and
// the JSON and plain forms of its results.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <vector>

#include "inventory_probe.h"
#include "inventory_report.h"

namespace pelk::app {
namespace {

using ::testing::HasSubstr;
using Kind = InventoryProbeKind;

// Collects the probes due at one moment. Each successful DueProbe must also mark its probe as
// sent, or this loop would not end.
std::vector<Kind> Due(InventoryProbe &probe, std::int64_t nowMs) {
  std::vector<Kind> kinds;
  Kind kind;
  while (probe.DueProbe(nowMs, &kind)) kinds.push_back(kind);
  return kinds;
}

// The reason in echoWhy is always set, but it becomes an error only when echo is false.
InventoryProbe::Plan PlanOf(bool echo, bool snmp, bool arp, int limitMs = 1000) {
  InventoryProbe::Plan plan;
  plan.timeLimitMs = limitMs;
  plan.echo = echo;
  plan.echoWhy = "no ICMP echo: no ICMP socket";
  plan.snmp = snmp;
  plan.arp = arp;
  return plan;
}

TEST(InventoryProbe, SendsEveryProbeAtOnceThenEachAtItsIntervalUntilAnswered) {
  InventoryProbe probe(PlanOf(true, true, true));
  probe.Start(0);
  EXPECT_EQ(Due(probe, 0), (std::vector<Kind>{Kind::Echo, Kind::Snmp, Kind::Arp}));
  // One millisecond before the first echo repeat nothing is due yet.
  EXPECT_TRUE(Due(probe, 199).empty());
  // NextWakeMs is a point in time, not a delay; it equals the interval here because the probe
  // started at 0.
  EXPECT_EQ(probe.NextWakeMs(), InventoryProbe::kEchoIntervalMs);
  probe.OnMac("02:00:00:00:01:02");
  EXPECT_EQ(Due(probe, 200), (std::vector<Kind>{Kind::Echo}));  // ARP answered: no more
  // SNMP repeats more slowly than echo: it was not due at 200, but is by 500.
  EXPECT_EQ(Due(probe, 500), (std::vector<Kind>{Kind::Echo, Kind::Snmp}));
  probe.OnEcho(0.4);
  probe.OnEcho(9.0);  // a second reply changes nothing
  // Echo and ARP have answered, so only sysDescr still holds the probe open.
  EXPECT_FALSE(probe.Done());
  probe.OnSysDescr("PELK 1.2");
  ASSERT_TRUE(probe.Done());  // everything answered: no wait for the time limit
  // -1 means there is nothing left to wake for.
  EXPECT_EQ(probe.NextWakeMs(), -1);
  const InventoryResult &result = probe.Result();
  EXPECT_TRUE(result.Reachable());
  EXPECT_DOUBLE_EQ(result.echoMs, 0.4);
  EXPECT_EQ(result.sysDescr, "PELK 1.2");
  EXPECT_EQ(result.mac, "02:00:00:00:01:02");
  EXPECT_EQ(result.error, "");
}

TEST(InventoryProbe, TheTimeLimitEndsItAndNamesWhatDidNotAnswer) {
  struct Case {
    bool echo, snmpAnswers;
    bool reachable;
    const char *error;
  };
  // One answer of either kind makes a device reachable, yet the silent probe is still named. When
  // both are silent the messages are joined by "; ", echo first.
  const Case cases[] = {
      {true, false, true, "no SNMP answer to sysDescr.0 within 1000 ms"},
      {false, true, true, "no answer to ICMP echo within 1000 ms"},
      {false, false, false, "no answer to ICMP echo within 1000 ms; no SNMP answer to sysDescr.0 within 1000 ms"},
  };
  for (const Case &c : cases) {
    InventoryProbe probe(PlanOf(true, true, false));
    // Starting at 100 shows that the limit counts from Start: with 1000 ms the probe is still open
    // at 1099 and ends at 1100.
    probe.Start(100);
    Due(probe, 100);
    if (c.echo) probe.OnEcho(1.0);
    if (c.snmpAnswers) probe.OnSysDescr("PELK");
    probe.OnTime(1099);
    EXPECT_FALSE(probe.Done());
    probe.OnTime(1100);
    ASSERT_TRUE(probe.Done());
    EXPECT_EQ(probe.Result().Reachable(), c.reachable) << c.error;
    EXPECT_EQ(probe.Result().error, c.error);
    EXPECT_TRUE(Due(probe, 5000).empty());
    probe.OnSysDescr("late");  // after the end: ignored
    // The late text must not fill an empty sysDescr, so it has a value only where an answer came
    // in time.
    EXPECT_EQ(probe.Result().sysDescr.has_value(), c.snmpAnswers);
  }
}

// ARP is a bonus: a device that never answers it is waited for, but its
// silence is no error. A probe the host cannot send is the error instead.
TEST(InventoryProbe, ArpSilenceIsNoErrorAndAProbeLeftOutSaysWhy) {
  InventoryProbe probe(PlanOf(false, true, true));
  probe.Start(0);
  EXPECT_EQ(Due(probe, 0), (std::vector<Kind>{Kind::Snmp, Kind::Arp}));
  probe.OnSysDescr("PELK");
  // SNMP has answered, but the silent ARP keeps the probe open until the time limit.
  EXPECT_FALSE(probe.Done());
  probe.OnTime(1000);
  ASSERT_TRUE(probe.Done());
  EXPECT_TRUE(probe.Result().Reachable());
  EXPECT_FALSE(probe.Result().mac.has_value());
  // The plan's own reason is reported, and not a missing echo answer, since no echo was sent.
  EXPECT_EQ(probe.Result().error, "no ICMP echo: no ICMP socket");
}

TEST(InventoryReport, OneObjectPerDeviceInOrderWithTheAgreedFields) {
  const std::vector<Device> devices{{"198.18.1.2", 0}, {"198.18.1.3", 0}};
  InventoryResult answered;
  answered.echoAnswered = true;
  // Rounded to three decimals in the JSON, 0.412, and to two in the plain line, 0.41.
  answered.echoMs = 0.41234;
  answered.sysDescr = std::string("PELK \xff 1.2");  // not UTF-8: replaced when printed
  answered.mac = "02:00:00:00:01:02";
  InventoryResult silent;
  silent.error = "no answer to ICMP echo within 2000 ms";
  const nlohmann::json report = InventoryJson(devices, {answered, silent});
  ASSERT_EQ(report.size(), 2u);
  nlohmann::json first = nlohmann::json::parse(R"({"address": "198.18.1.2", "reachable": true,
      "echo_ms": 0.412, "mac": "02:00:00:00:01:02", "mac_source": "arp", "error": null})");
  // Added after parsing, because parse refuses text with the invalid byte 0xFF.
  first["sys_descr"] = *answered.sysDescr;  // the agent's bytes as they came
  EXPECT_EQ(report[0], first);
  EXPECT_EQ(report[1], nlohmann::json::parse(R"({"address": "198.18.1.3", "reachable": false, "echo_ms": null,
      "sys_descr": null, "mac": null, "mac_source": "none", "error": "no answer to ICMP echo within 2000 ms"})"));
  // By default dump throws on invalid UTF-8; the replace handler writes U+FFFD instead, so one odd
  // device cannot cost the whole report.
  EXPECT_NO_THROW(report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));

  // The plain line shows the same byte as the visible text \xFF.
  EXPECT_EQ(InventoryLine(devices[0], answered),
            "198.18.1.2: reachable, echo 0.41 ms, sysDescr \"PELK \\xFF 1.2\", MAC 02:00:00:00:01:02");
  EXPECT_EQ(InventoryLine(devices[1], silent), "198.18.1.3: unreachable: no answer to ICMP echo within 2000 ms");
}

}  // namespace
}  // namespace pelk::app
