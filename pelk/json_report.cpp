// The report of --json: one object per device, printed once at the end.
#include <nlohmann/json.hpp>

#include "display_forms.h"

namespace pelk::app {

nlohmann::json JsonReport(const std::vector<DeviceStatus> &devices) {
  nlohmann::json report = nlohmann::json::array();
  for (const DeviceStatus &device : devices) {
    const bool ok = device.outcome == SessionOutcome::Succeeded;
    nlohmann::json entry;
    entry["address"] = device.address;
    entry["ok"] = ok;
    entry["step"] = StepText(device);
    entry["error"] = ok ? nlohmann::json(nullptr) : nlohmann::json(device.error);
    entry["backup"] = device.backup.empty() ? nlohmann::json(nullptr) : nlohmann::json(device.backup);
    entry["backup_skipped"] = device.backupSkipped;
    entry["bytes"] = device.bytes;
    entry["block_size"] = device.blockSize;
    entry["requests"] = device.requests;
    entry["retransmissions"] = device.retransmissions;
    entry["timeouts"] = device.timeouts;
    entry["lost_by_order"] = device.lostByOrder;
    entry["waited_ms"] = device.waitedMs;
    entry["requests_by_command"] = device.requestsByCommand;
    entry["seconds"] = device.seconds;
    entry["first_difference"] =
        device.firstDifference < 0 ? nlohmann::json(nullptr) : nlohmann::json(device.firstDifference);
    entry["seek"] = SeekUseName(device.seek);
    entry["seek_probe_requests"] = device.seekProbeRequests;
    entry["seek_resumes"] = device.seekResumes;
    entry["changed"] = device.changed;
    entry["current"] = device.current;
    entry["running_version"] = device.runningVersion ? nlohmann::json(*device.runningVersion) : nlohmann::json(nullptr);
    report.push_back(entry);
  }
  return report;
}

JsonDisplay::JsonDisplay(std::FILE *out) : out_(out) {}

void JsonDisplay::Finish(const std::vector<DeviceStatus> &devices) {
  // Paths and errors may hold any byte; invalid UTF-8 is replaced, never thrown on.
  const std::string text = JsonReport(devices).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  std::fprintf(out_, "%s\n", text.c_str());
  std::fflush(out_);
}

}  // namespace pelk::app
