#include "station_setup.h"

#include "log_storage.h"
#include "pelk/printable_text.h"

namespace pelk::app {

bool StationConfigOf(const StationCommand &command, station::StationConfig *config, std::string *error) {
  station::StationConfig result;
  if (!command.configFile.empty() && !station::ReadStationConfig(command.configFile, &result, error)) return false;
  if (!station::ApplyStationOptions(command.options, &result, error)) return false;
  if (result.stationId.empty()) result.stationId = station::HostName();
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
