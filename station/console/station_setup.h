// What `pelk station` works out before anything is sent: the configuration
// from the file and the options, and for --ack the running station's log folder.
#pragma once

#include <string>
#include <vector>

#include "station_command.h"
#include "station_config.h"

namespace pelk::app {

// The file (if any) adjusted by the options; without a station id from
// either, the host's name. Its configSha256 is that of the effective
// configuration, and its overrides list the options that changed it.
// A command-line image or --sha256 that replaces the file's pinned image
// is refused unless --override-pin is given (pinOverridden then); the
// replacing image is pinned only by a --sha256 of its own. False with
// *error, one line.
bool StationConfigOf(const StationCommand &command, station::StationConfig *config, std::string *error);

// The options of the command line that change the configuration, as given,
// in the order of --help.
std::vector<station::ConfigOverride> OverridesOf(const StationCommand &command);

// The effective configuration's SHA-256. Without overrides, fileSha256: the
// file as released is what runs. With them, the SHA-256 of a text of lines:
// fileSha256 (none without a file), then each override's option, a space
// and its value (a flag alone), e.g.
//   printf '%s\n' "$(sha256sum line.toml | cut -c1-64)" "--reflash" | sha256sum
std::string EffectiveConfigSha256(const std::string &fileSha256,
                                  const std::vector<station::ConfigOverride> &overrides);

// --ack / --ack-station: the log folder (the file's, or --log-folder) and the
// name to write ("station" for the station's halt). A slot the file does not
// have is refused. False with *error.
bool AcknowledgementOf(const StationCommand &command, std::string *logFolder, std::string *what,
                       std::string *error);

}  // namespace pelk::app
