/*
 * Declares the station subcommand's options and checks how they combine. AddStationCommand ties
 * them to members of the caller's StationCommand, which CLI11 fills while it parses.
 * StationCommandProblem judges the filled-in values, so it belongs after parsing. Ranges, the
 * syntax of --slot and the ties of --wait and --ack are left to the parser; what must or must not
 * be given together beyond that is decided in the second function.
 */
#include "station_command.h"

#include <CLI/CLI.hpp>

namespace pelk::app {
namespace {

constexpr int kMaxExpect = 10000000;
// One day, 86,400,000 ms, which still fits a 32-bit int.
constexpr int kMaxBootTimeLimitMs = 24 * 3600 * 1000;
// RunStation multiplies the wait by 1000 in an int: 86,400 s becomes 86,400,000, but a limit above
// 2,147,483 s could overflow.
constexpr int kMaxWaitS = 24 * 3600;

const char kKeysAndStatuses[] =
    "Keys on a terminal: a slot's digit 1-9 (or its name, when one letter)\n"
    "acknowledges its latched fail or halt; r resumes the halted station;\n"
    "q drains. Ctrl-C drains (units in progress finish, no new one starts),\n"
    "a second Ctrl-C aborts.\n"
    "Exit status: 0 every unit passed or was skipped; 2 a unit failed or a slot\n"
    "was absent; 1 the configuration, image, hash or command line was refused\n"
    "and nothing was sent.";

// A --slot value CLI11 can refuse at once, with the station's own reason.
CLI::Validator SlotSyntax() {
  // CLI11 takes an empty result as accepted and other text as the error to show. The slot parsed
  // here is thrown away; only the outcome counts.
  return CLI::Validator(
      [](std::string &text) {
        station::SlotConfig slot;
        std::string error;
        if (station::ParseSlotOption(text, &slot, &error)) return std::string();
        // CLI11 names the option itself.
        const std::string named = "--slot ";
        // Cuts the prefix only where it stands at the start, so "--slot no name" becomes "no name"
        // and other messages pass whole.
        return error.compare(0, named.size(), named) == 0 ? error.substr(named.size()) : error;
      },
      std::string());
}

}  // namespace

// CLI11 keeps references to the members of *command, so it must stay alive and in place until
// parsing is over.
CLI::App *AddStationCommand(CLI::App *app, StationCommand *command) {
  station::StationOptions &options = command->options;
  CLI::App *station = app->add_subcommand(
      "station", "Run a production station: flash every unit put into a fixture, prove it boots, log it");
  station->footer(kKeysAndStatuses);
  station->add_option("FIRMWARE", options.firmware, "Intel HEX firmware file (or the configuration's image)")
      ->type_name("FILE.hex");
  station->add_option("--config", command->configFile, "Station configuration file (TOML)")->type_name("FILE");
  // A list option would by default go on taking the arguments after it. With extra arguments off,
  // each --slot takes one value, and a FIRMWARE written behind it is still read as the firmware.
  station->add_option("--slot", options.slots,
                      "A fixture: its name, network interface and the unit's address, e.g. A=eth1/192.168.15.20; "
                      "may be repeated, replaces the configuration's slots")
      ->type_name("NAME=IFACE/ADDRESS")
      ->allow_extra_args(false)
      ->check(SlotSyntax());
  station->add_option("--sha256", options.sha256, "The firmware file's pinned SHA-256 (64 hex digits)")
      ->type_name("HEX");
  station->add_flag("--override-pin", command->overridePin,
                    "Let FIRMWARE or --sha256 replace the configuration's pinned image; the records and the view "
                    "say so");
  station->add_option("--station", options.stationId, "Station id in every record (default: the host's name)")
      ->type_name("ID");
  station->add_option("--log-folder", options.logFolder, "Folder of the production log (default: current)")
      ->type_name("DIR");
  station->add_option("--lot", options.lot, "Lot name: one log file per lot instead of per day")
      ->type_name("LOT");
  station->add_flag("--backup", options.backups, "Read each unit's old flash back and save it first");
  station->add_option("--backup-folder", options.backupFolder,
                      "Folder for the backups (default: LOG-FOLDER/backups); turns backups on")
      ->type_name("DIR");
  station->add_flag("--reflash", options.reflash, "Flash units that already hold the image too");
  station->add_option("--expect", options.expect, "Units expected: the view shows N of EXPECT")
      ->type_name("N")
      ->check(CLI::Range(0, kMaxExpect));
  // The range starts at 1, so a value above 0 tells StationCommandProblem that the option was
  // given.
  station->add_option("--boot-time-limit", options.bootTimeLimitMs,
                      "Milliseconds after the restart within which the application must answer")
      ->type_name("MS")
      ->check(CLI::Range(1, kMaxBootTimeLimitMs));
  station->add_flag("--snmp", options.snmp, "Also ask the application's SNMP sysDescr, logged as its version");
  CLI::Option *once = station->add_flag("--once", command->once, "Each slot's first unit, then exit");
  // Refused without --once, which is why StationCommandProblem can leave waitS out of its tests.
  station->add_option("--wait", command->waitS, "With --once: seconds a slot waits for its unit (default 60)")
      ->type_name("S")
      ->check(CLI::Range(1, kMaxWaitS))
      ->needs(once);
  station->add_flag("--json-lines", command->jsonLines,
                    "Stream the log's records to standard output; the view goes to standard error");
  CLI::Option *ack =
      station->add_option("--ack", command->ackSlot, "Acknowledge SLOT's latched fail or halt in the running station")
                    ->type_name("SLOT");
  CLI::Option *ackStation =
      station->add_flag("--ack-station", command->ackStation, "Acknowledge the running station's halt");
  // With both refused together, the choice of name in StationCommandProblem is never ambiguous.
  ack->excludes(ackStation);
  return station;
}

std::string StationCommandProblem(const StationCommand &command) {
  if (command.Acknowledges()) {
    const std::string ack = command.ackStation ? "--ack-station" : "--ack";
    // The request travels through a file in the log folder, so one of the two options that lead to
    // that folder is required.
    if (command.configFile.empty() && command.options.logFolder.empty()) {
      return ack + " needs --config or --log-folder to find the running station's log folder";
    }
    // It starts no station: only the options that find the log folder go with it.
    const station::StationOptions &o = command.options;
    // Each test compares with the option's unset state. For expect that is a negative number,
    // because 0 is a value the user may give: --ack A --expect 0 is refused here. A new option
    // that only makes sense for a starting station has to be added to this list.
    if (!o.firmware.empty() || !o.slots.empty() || !o.sha256.empty() || !o.stationId.empty() || !o.lot.empty() ||
        o.backups || !o.backupFolder.empty() || o.reflash || o.expect >= 0 || o.bootTimeLimitMs > 0 || o.snmp ||
        command.once || command.jsonLines || command.overridePin) {
      return ack + " starts no station: give it only --config or --log-folder";
    }
    return std::string();
  }
  // A configuration file may supply both the image and the slots, so they are demanded only
  // without one. The firmware is tested first: with neither given, the message is about the
  // firmware.
  if (command.configFile.empty()) {
    if (command.options.firmware.empty()) return "no firmware: give FIRMWARE.hex and --slot, or --config FILE";
    if (command.options.slots.empty()) return "no slot: give --slot NAME=IFACE/ADDRESS, or --config FILE";
  }
  return std::string();
}

}  // namespace pelk::app
