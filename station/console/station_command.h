// `pelk station`'s command line: its options in CLI11, what they leave
// behind, and the rules between them that CLI11 cannot state.
#pragma once

#include <string>

#include "station_config.h"

namespace CLI {
class App;
}

namespace pelk::app {

struct StationCommand {
  station::StationOptions options;  // what adjusts or replaces the file's settings
  std::string configFile;           // --config; empty: the options alone
  bool overridePin = false;         // --override-pin: FIRMWARE or --sha256 may replace the file's pinned image
  bool once = false;                // --once
  int waitS = 60;                   // --wait: with --once, how long a slot waits for its unit
  bool jsonLines = false;           // --json-lines: records on stdout, the view on stderr
  std::string ackSlot;              // --ack SLOT
  bool ackStation = false;          // --ack-station

  // --ack or --ack-station: write a request for the running station, start none.
  bool Acknowledges() const { return ackStation || !ackSlot.empty(); }
};

// The `station` subcommand, its options writing into *command.
CLI::App *AddStationCommand(CLI::App *app, StationCommand *command);

// What is wrong with a parsed command line, one line; empty when nothing.
std::string StationCommandProblem(const StationCommand &command);

}  // namespace pelk::app
