// A station configuration as the TOML file that ReadStationConfig reads:
// every key written, in the order the file's documentation gives them
// (station_config.h), so a file saved by an editor reads back to the same
// configuration and shows a person every setting.
#pragma once

#include <string>

#include "station_config.h"

namespace pelk::station {

// The file's text for config, to be saved as fileName: paths inside the
// file's folder are written relative to it (the reader places relative
// paths beside the file), others as they are. configSha256 and each slot's
// addr are not written: the reader derives them.
std::string StationConfigText(const StationConfig &config, const std::string &fileName);

// A path as the file saved as fileName holds it: relative to the file's
// folder when inside it, else absolute.
std::string PathAsWritten(const std::string &path, const std::string &fileName);

// Writes the text whole under path (a temporary file renamed over it), so a
// crash never leaves half a configuration. False with *error, one line.
bool WriteStationConfig(const StationConfig &config, const std::string &path, std::string *error);

}  // namespace pelk::station
