// After 'E': does the unit's application start? Verify proves the bytes;
// this proves the image starts, by positive evidence of the application:
//   - the boot-loader no longer answers 'Q' on its port (kQuietQueries in a
//     row unanswered), so a boot-loader that answers ping is no pass;
//   - the application's IPv4 stack answers ICMP echo through the slot's
//     interface, when the configuration asks;
//   - its SNMP agent answers sysDescr.0 (logged as the running version),
//     when the configuration asks, and with expect_version it must match;
// all within the boot time limit.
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
  static constexpr int kTickMs = 100;  // 'Q' and ICMP echo go out this often
  static constexpr int kSnmpIntervalMs = 500;
  // 'Q's in a row without an answer that mean the boot-loader is gone: one
  // lost answer (1 % loss each way) is no proof.
  static constexpr int kQuietQueries = 3;

  // query: a 'Q' prober for the slot's boot-loader port; echo: an ICMP echo
  // prober on the slot's interface (null when the configuration does not ask
  // for ICMP); snmp: an open UDP socket on the slot's interface (null when it
  // does not ask for SNMP).
  BootCheck(BootCheckConfig config, std::uint32_t addr, PresenceProber *query, PresenceProber *echo, UdpSocket *snmp);

  void Start(std::int64_t nowMs);
  void OnReadable(std::int64_t nowMs);  // takes whatever answers are queued
  void OnTime(std::int64_t nowMs);
  std::int64_t NextWakeMs() const;  // -1 once done
  void AppendHandles(std::vector<NativeSocket> *handles) const;
  bool Done(BootCheckResult *result) const;

 private:
  void Tick(std::int64_t nowMs);
  void SendSnmp(std::int64_t nowMs);
  bool BootloaderGone() const { return query_ == nullptr || quietQueries_ >= kQuietQueries; }
  void Conclude();
  void Finish(bool ok, const std::string &error);

  BootCheckConfig config_;
  std::uint32_t addr_;
  PresenceProber *query_;
  PresenceProber *echo_;
  UdpSocket *snmp_;
  std::int64_t deadlineMs_ = 0;
  std::int64_t nextTickMs_ = -1;
  std::int64_t nextSnmpMs_ = -1;
  bool queryOutstanding_ = false;
  int quietQueries_ = 0;
  bool echoAnswered_ = false;
  bool snmpAnswered_ = false;
  std::int32_t requestId_ = 0;
  bool done_ = false;
  BootCheckResult result_;
};

}  // namespace pelk::station
