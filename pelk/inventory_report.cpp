#include "inventory_report.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

#include "pelk/printable_text.h"

namespace pelk::app {
namespace {

// Microseconds are all the clock gives; more digits would only be noise.
double Rounded(double ms) { return std::round(ms * 1000.0) / 1000.0; }

template <typename T>
nlohmann::json OrNull(const std::optional<T> &value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json InventoryJson(const std::vector<Device> &devices, const std::vector<InventoryResult> &results) {
  nlohmann::json report = nlohmann::json::array();
  for (std::size_t i = 0; i < devices.size() && i < results.size(); ++i) {
    const InventoryResult &result = results[i];
    nlohmann::json entry;
    entry["address"] = devices[i].dottedQuad;
    entry["reachable"] = result.Reachable();
    entry["echo_ms"] = result.echoAnswered ? nlohmann::json(Rounded(result.echoMs)) : nlohmann::json(nullptr);
    entry["sys_descr"] = OrNull(result.sysDescr);
    entry["mac"] = OrNull(result.mac);
    entry["mac_source"] = result.mac ? "arp" : "none";
    entry["error"] = result.error.empty() ? nlohmann::json(nullptr) : nlohmann::json(result.error);
    report.push_back(entry);
  }
  return report;
}

std::string InventoryLine(const Device &device, const InventoryResult &result) {
  std::string line = device.dottedQuad + (result.Reachable() ? ": reachable" : ": unreachable");
  if (result.echoAnswered) {
    char echo[48];
    std::snprintf(echo, sizeof echo, ", echo %.2f ms", result.echoMs);
    line += echo;
  }
  if (result.sysDescr) line += ", sysDescr \"" + PrintableText(*result.sysDescr) + "\"";
  if (result.mac) line += ", MAC " + *result.mac;
  if (!result.error.empty()) line += (result.Reachable() ? "; " : ": ") + result.error;
  return line;
}

}  // namespace pelk::app
