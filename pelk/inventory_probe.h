// One device's inventory without I/O: which probes to send and when, what
// came back, and when the device is done. ICMP echo, SNMP sysDescr.0 and
// (on the device's segment) ARP go out together and again at their own
// intervals until each is answered or the device's time is up; nothing
// reboots the device or goes to its boot-loader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pelk::app {

enum class InventoryProbeKind { Echo, Snmp, Arp };

struct InventoryResult {
  bool echoAnswered = false;
  double echoMs = 0;                     // the first answered echo's round trip
  std::optional<std::string> sysDescr;  // as the agent sent it
  std::optional<std::string> mac;       // "02:00:00:00:01:02", from a fresh ARP reply
  std::string error;                    // empty when echo and SNMP answered
  bool Reachable() const { return echoAnswered || sysDescr.has_value(); }
};

class InventoryProbe {
 public:
  static constexpr int kEchoIntervalMs = 200;
  static constexpr int kSnmpIntervalMs = 500;
  static constexpr int kArpIntervalMs = 200;

  // Which probes this device gets: a probe the host cannot send (no ICMP
  // socket, not on the segment) is left out; *Why say why, for the error.
  struct Plan {
    int timeLimitMs = 2000;
    bool echo = true;
    std::string echoWhy;
    bool snmp = true;
    std::string snmpWhy;
    bool arp = false;
  };

  explicit InventoryProbe(Plan plan);

  void Start(std::int64_t nowMs);
  // Every probe due at nowMs, one per call; false when none is.
  bool DueProbe(std::int64_t nowMs, InventoryProbeKind *kind);
  void OnEcho(double roundTripMs);
  void OnSysDescr(const std::string &descr);
  void OnMac(const std::string &mac);
  void OnTime(std::int64_t nowMs);

  bool Done() const { return done_; }
  std::int64_t NextWakeMs() const;  // -1 once done
  const InventoryResult &Result() const { return result_; }

 private:
  struct Probe {
    bool wanted = false;
    bool answered = false;
    std::int64_t nextMs = -1;
    int intervalMs = 0;
  };
  Probe &Of(InventoryProbeKind kind);
  void FinishIfAnswered();
  void Finish();

  Plan plan_;
  Probe echo_, snmp_, arp_;
  std::int64_t deadlineMs_ = 0;
  bool started_ = false;
  bool done_ = false;
  InventoryResult result_;
};

}  // namespace pelk::app
