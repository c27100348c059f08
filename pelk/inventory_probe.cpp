#include "inventory_probe.h"

#include <algorithm>

namespace pelk::app {

InventoryProbe::InventoryProbe(Plan plan) : plan_(std::move(plan)) {
  echo_ = {plan_.echo, false, -1, kEchoIntervalMs};
  snmp_ = {plan_.snmp, false, -1, kSnmpIntervalMs};
  arp_ = {plan_.arp, false, -1, kArpIntervalMs};
}

InventoryProbe::Probe &InventoryProbe::Of(InventoryProbeKind kind) {
  switch (kind) {
    case InventoryProbeKind::Echo: return echo_;
    case InventoryProbeKind::Snmp: return snmp_;
    case InventoryProbeKind::Arp: break;
  }
  return arp_;
}

void InventoryProbe::Start(std::int64_t nowMs) {
  started_ = true;
  deadlineMs_ = nowMs + plan_.timeLimitMs;
  for (Probe *probe : {&echo_, &snmp_, &arp_}) {
    if (probe->wanted) probe->nextMs = nowMs;
  }
  FinishIfAnswered();
}

bool InventoryProbe::DueProbe(std::int64_t nowMs, InventoryProbeKind *kind) {
  if (done_ || !started_) return false;
  for (InventoryProbeKind each : {InventoryProbeKind::Echo, InventoryProbeKind::Snmp, InventoryProbeKind::Arp}) {
    Probe &probe = Of(each);
    if (!probe.wanted || probe.answered || probe.nextMs < 0 || probe.nextMs > nowMs) continue;
    probe.nextMs = nowMs + probe.intervalMs;
    *kind = each;
    return true;
  }
  return false;
}

void InventoryProbe::OnEcho(double roundTripMs) {
  if (done_ || !echo_.wanted || echo_.answered) return;
  echo_.answered = true;
  result_.echoAnswered = true;
  result_.echoMs = roundTripMs;
  FinishIfAnswered();
}

void InventoryProbe::OnSysDescr(const std::string &descr) {
  if (done_ || !snmp_.wanted || snmp_.answered) return;
  snmp_.answered = true;
  result_.sysDescr = descr;
  FinishIfAnswered();
}

void InventoryProbe::OnMac(const std::string &mac) {
  if (done_ || !arp_.wanted || arp_.answered) return;
  arp_.answered = true;
  result_.mac = mac;
  FinishIfAnswered();
}

void InventoryProbe::OnTime(std::int64_t nowMs) {
  if (!done_ && started_ && nowMs >= deadlineMs_) Finish();
}

std::int64_t InventoryProbe::NextWakeMs() const {
  if (done_ || !started_) return -1;
  std::int64_t wake = deadlineMs_;
  for (const Probe *probe : {&echo_, &snmp_, &arp_}) {
    if (probe->wanted && !probe->answered && probe->nextMs >= 0) wake = std::min(wake, probe->nextMs);
  }
  return wake;
}

void InventoryProbe::FinishIfAnswered() {
  for (const Probe *probe : {&echo_, &snmp_, &arp_}) {
    if (probe->wanted && !probe->answered) return;
  }
  Finish();
}

// What did not answer, in the order the probes go out; ARP is a bonus that
// only fills in the MAC, never an error.
void InventoryProbe::Finish() {
  done_ = true;
  const std::string within = " within " + std::to_string(plan_.timeLimitMs) + " ms";
  std::string error;
  const auto add = [&error](const std::string &text) { error += (error.empty() ? "" : "; ") + text; };
  if (!plan_.echo) {
    add(plan_.echoWhy);
  } else if (!echo_.answered) {
    add("no answer to ICMP echo" + within);
  }
  if (!plan_.snmp) {
    add(plan_.snmpWhy);
  } else if (!snmp_.answered) {
    add("no SNMP answer to sysDescr.0" + within);
  }
  result_.error = error;
}

}  // namespace pelk::app
