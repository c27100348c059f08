// `pelk inventory`'s I/O: one ICMP echo socket and one SNMP socket shared
// by every device, an ARP prober for each device on one of this host's
// segments, all watched by one readiness wait. At most kInFlight devices
// are probed at once, so a long list holds a bounded number of sockets.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "device_list.h"
#include "inventory_probe.h"

namespace pelk::app {

struct InventorySettings {
  int timeLimitMs = 2000;  // per device
  std::string community;
};

constexpr std::size_t kInventoryInFlight = 128;

// Probes every device; results[i] is devices[i]'s. False with *error when
// nothing could be sent (neither an ICMP nor an SNMP socket opens).
bool RunInventory(const std::vector<Device> &devices, const InventorySettings &settings,
                  std::vector<InventoryResult> *results, std::string *error);

}  // namespace pelk::app
