// pelk-station's command line: the configuration file, the switch "eng"
// for English (-eng, or /eng on Windows, as flasher-gui takes it),
// --start to start the station as soon as it is loaded (a station computer
// that boots into the window), and --engineering for the configuration
// editor.
#pragma once

#include <wx/chartype.h>

#include <string>

namespace pelk::stationgui {

struct StationArguments {
  bool english = false;
  bool engineering = false;
  bool start = false;
  std::string configPath;  // UTF-8; empty when none was given
  bool ok = true;          // false: the parser said why, through the toolkit
};

StationArguments ParseStationArguments(int argc, wxChar **argv);

}  // namespace pelk::stationgui
