#include "station_setup.h"

#include "log_storage.h"
#include "pelk/printable_text.h"
#include "pelk/sha256.h"

namespace pelk::app {
namespace {

// Why the command line may not replace the file's pinned image, or empty.
std::string PinProblem(const StationCommand &command, const station::StationConfig &file) {
  const station::StationOptions &o = command.options;
  const bool pinned = !command.configFile.empty() && !file.pinnedSha256.empty();
  std::string replaced;
  if (pinned && !o.firmware.empty()) {
    replaced = PrintableText(o.firmware) + " replaces the pinned image of " + PrintableText(command.configFile);
  } else if (pinned && !o.sha256.empty() && station::LowercaseHex(o.sha256) != station::LowercaseHex(file.pinnedSha256)) {
    replaced = "--sha256 replaces the pin of " + PrintableText(command.configFile);
  }
  if (command.overridePin) {
    return replaced.empty() ? "--override-pin: no image or --sha256 on the command line replaces a pinned one"
                            : std::string();
  }
  if (replaced.empty()) return std::string();
  return replaced + "; give --override-pin to run it anyway (the records and the header show it)";
}

}  // namespace

std::vector<station::ConfigOverride> OverridesOf(const StationCommand &command) {
  const station::StationOptions &o = command.options;
  std::vector<station::ConfigOverride> overrides;
  const auto given = [&](bool set, const char *option, const std::string &value) {
    if (set) overrides.push_back({option, value});
  };
  given(!o.firmware.empty(), "FIRMWARE", o.firmware);
  for (const std::string &slot : o.slots) overrides.push_back({"--slot", slot});
  given(!o.sha256.empty(), "--sha256", o.sha256);
  given(command.overridePin, "--override-pin", "");
  given(!o.stationId.empty(), "--station", o.stationId);
  given(!o.logFolder.empty(), "--log-folder", o.logFolder);
  given(!o.lot.empty(), "--lot", o.lot);
  given(o.backups, "--backup", "");
  given(!o.backupFolder.empty(), "--backup-folder", o.backupFolder);
  given(o.reflash, "--reflash", "");
  given(o.expect >= 0, "--expect", std::to_string(o.expect));
  given(o.bootTimeLimitMs > 0, "--boot-time-limit", std::to_string(o.bootTimeLimitMs));
  given(o.snmp, "--snmp", "");
  return overrides;
}

std::string EffectiveConfigSha256(const std::string &fileSha256,
                                  const std::vector<station::ConfigOverride> &overrides) {
  if (overrides.empty()) return fileSha256;
  std::string text = fileSha256.empty() ? std::string() : fileSha256 + "\n";
  for (const station::ConfigOverride &o : overrides) text += o.option + (o.value.empty() ? "" : " " + o.value) + "\n";
  return Sha256Hex(text.data(), text.size());
}

bool StationConfigOf(const StationCommand &command, station::StationConfig *config, std::string *error) {
  station::StationConfig result;
  if (!command.configFile.empty() && !station::ReadStationConfig(command.configFile, &result, error)) return false;
  const std::string problem = PinProblem(command, result);
  if (!problem.empty()) {
    *error = problem;
    return false;
  }
  // The file's pin belongs to the file's image: a replacing image has only its own --sha256.
  if (command.overridePin && !command.options.firmware.empty()) result.pinnedSha256.clear();
  if (!station::ApplyStationOptions(command.options, &result, error)) return false;
  if (result.stationId.empty()) result.stationId = station::HostName();
  result.overrides = OverridesOf(command);
  result.configSha256 = EffectiveConfigSha256(result.configSha256, result.overrides);
  result.pinOverridden = command.overridePin;
  *config = std::move(result);
  return true;
}

bool AcknowledgementOf(const StationCommand &command, std::string *logFolder, std::string *what,
                       std::string *error) {
  station::StationConfig config;
  if (!command.configFile.empty() && !station::ReadStationConfig(command.configFile, &config, error)) return false;
  if (!command.ackStation && !command.configFile.empty()) {
    bool known = false;
    for (const station::SlotConfig &slot : config.slots) known = known || slot.name == command.ackSlot;
    if (!known) {
      *error = "--ack " + PrintableText(command.ackSlot) + ": no such slot in " + PrintableText(command.configFile);
      return false;
    }
  }
  *logFolder = command.options.logFolder.empty() ? config.logFolder : command.options.logFolder;
  // The running station reads "station" as its own halt.
  *what = command.ackStation ? std::string("station") : command.ackSlot;
  return true;
}

}  // namespace pelk::app
