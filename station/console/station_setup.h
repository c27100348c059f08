// What `pelk station` works out before anything is sent: the configuration
// from the file and the options, and for --ack the running station's log folder.
#pragma once

#include <string>

#include "station_command.h"
#include "station_config.h"

namespace pelk::app {

// The file (if any) adjusted by the options; without a station id from
// either, the host's name. False with *error, one line.
bool StationConfigOf(const StationCommand &command, station::StationConfig *config, std::string *error);

// --ack / --ack-station: the log folder (the file's, or --log-folder) and the
// name to write ("station" for the station's halt). A slot the file does not
// have is refused. False with *error.
bool AcknowledgementOf(const StationCommand &command, std::string *logFolder, std::string *what,
                       std::string *error);

}  // namespace pelk::app
