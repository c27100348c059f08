// After 'E': does the unit's application start? Its IPv4 stack must answer
// ICMP echo through the slot's interface and, when the configuration asks,
// its SNMP agent sysDescr.0 (logged as the running version), all within the
// boot time limit. Verify proves the bytes; this proves the image starts.
//
// I/O object driven by the station's loop: it sends on Start and OnTime,
// takes answers in OnReadable, and is done once Done() says so.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pelk/readiness.h"
#include "pelk/udp_socket.h"
#include "presence.h"
#include "station_config.h"

namespace pelk::station {

struct BootCheckResult {
  bool ok = false;
  std::optional<std::string> runningVersion;
  std::string error;
};

class BootCheck {
 public:
  static constexpr int kEchoIntervalMs = 100;
  static constexpr int kSnmpIntervalMs = 500;

  // echo: an ICMP echo prober on the slot's interface (null when the
  // configuration does not ask for ICMP); snmp: an open UDP socket on the
  // slot's interface (null when it does not ask for SNMP).
  BootCheck(BootCheckConfig config, std::uint32_t addr, PresenceProber *echo, UdpSocket *snmp);

  void Start(std::int64_t nowMs);
  void OnReadable(std::int64_t nowMs);  // takes whatever answers are queued
  void OnTime(std::int64_t nowMs);
  std::int64_t NextWakeMs() const;  // -1 once done
  void AppendHandles(std::vector<NativeSocket> *handles) const;
  bool Done(BootCheckResult *result) const;

 private:
  void Send(std::int64_t nowMs);
  void Finish(bool ok, const std::string &error);

  BootCheckConfig config_;
  std::uint32_t addr_;
  PresenceProber *echo_;
  UdpSocket *snmp_;
  std::int64_t deadlineMs_ = 0;
  std::int64_t nextSendMs_ = -1;
  bool echoAnswered_ = false;
  bool snmpAnswered_ = false;
  std::int32_t requestId_ = 0;
  bool done_ = false;
  BootCheckResult result_;
};

}  // namespace pelk::station
