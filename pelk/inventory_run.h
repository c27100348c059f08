// `pelk inventory`'s I/O: one ICMP echo socket and one SNMP socket shared
// by every device, and an ARP lookout for each of this host's interfaces
// that a device's address is on, all watched by one readiness wait. At most
// kInventoryInFlight devices are probed at once.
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
