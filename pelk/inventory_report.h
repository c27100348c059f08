// What `pelk inventory` prints: a JSON array, one object per device in the
// order given, or one plain line per device.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

#include "device_list.h"
#include "inventory_probe.h"

namespace pelk::app {

// {"address", "reachable", "echo_ms" (or null), "sys_descr" (or null),
//  "mac" (or null), "mac_source" ("arp" or "none"), "error" (or null)}.
nlohmann::json InventoryJson(const std::vector<Device> &devices, const std::vector<InventoryResult> &results);

// "198.18.1.10: reachable, echo 0.41 ms, sysDescr "PELK 1.2", MAC 02:00:00:00:01:02"
// "198.18.1.11: unreachable: no answer to ICMP echo within 2000 ms; ..."
std::string InventoryLine(const Device &device, const InventoryResult &result);

}  // namespace pelk::app
