// After a device's restart: does its application start, and does it run
// the version asked for? The station's boot check (ICMP echo, then SNMP
// sysDescr.0 when asked, within a time limit) on probes of the device's
// own, routed as the system routes (pelk names no interface).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boot_check.h"
#include "pelk/readiness.h"
#include "pelk/udp_socket.h"
#include "presence.h"

namespace pelk::app {

struct BootPlan {
  bool enabled = false;
  station::BootCheckConfig check;            // time limit, SNMP or not, community
  std::optional<std::string> expectVersion;  // sysDescr must contain it
};

// What one device's boot check talks through: an ICMP echo prober and,
// with SNMP, a UDP socket of its own.
struct BootProbes {
  std::unique_ptr<station::PresenceProber> echo;
  std::unique_ptr<UdpSocket> snmp;
};
// The system's probes by default; tests script them. False with *error.
using BootProbesOpener =
    std::function<bool(std::uint32_t addr, const BootPlan &plan, BootProbes *probes, std::string *error)>;
bool OpenSystemBootProbes(std::uint32_t addr, const BootPlan &plan, BootProbes *probes, std::string *error);

class BootStage {
 public:
  BootStage(const BootPlan &plan, std::uint32_t addr, BootProbes probes);

  void Start(std::int64_t nowMs);
  // After a wait: takes the answers queued, advances the timers.
  void Step(std::int64_t nowMs);
  std::int64_t NextWakeMs() const;  // -1 once done
  void AppendHandles(std::vector<NativeSocket> *handles) const;
  // The station's result, failed too when the version is not the one expected.
  bool Done(station::BootCheckResult *verdict) const;

 private:
  std::optional<std::string> expectVersion_;
  BootProbes probes_;
  station::BootCheck check_;
};

// Empty when the running version holds the expected text (or none is
// expected), else why not.
std::string VersionProblem(const std::optional<std::string> &running, const std::optional<std::string> &expected);

}  // namespace pelk::app
