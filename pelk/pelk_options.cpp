#include "pelk_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <map>
#include <sstream>

namespace pelk::app {
namespace {

constexpr int kMaxRetries = 100;
constexpr int kMaxTimeoutMs = 60000;

void AddDeviceOptions(CLI::App *command, PelkOptions *options) {
  command->add_option("ADDRESS", options->addresses, "Device IPv4 address (dotted quad); several may be given");
  command->add_option("--devices", options->devicesFile,
                      "File of device addresses, one per line; '#' starts a comment");
  command->add_flag("--json", options->json, "Print a JSON report instead of the progress lines");
  command->add_option("--retries", options->retries, "Resends per exchange before a device fails")
      ->check(CLI::Range(0, kMaxRetries));
  command->add_option("--timeout", options->timeoutMs, "Longest wait for one reply, in milliseconds")
      ->check(CLI::Range(1, kMaxTimeoutMs));
  command
      ->add_option("--seek", options->seek,
                   "auto (default): 'A' with an address where reads prove that the device takes it; "
                   "off: always 'A' 00 00")
      ->transform(CLI::CheckedTransformer(std::map<std::string, bool>{{"auto", true}, {"off", false}}))
      ->option_text("auto|off");
}

// Any text the request can carry: the community is an OCTET STRING, and a
// DisplayString's 255 bytes are more than any agent asks for.
std::string CommunityProblem(const std::string &community) {
  if (community.empty() || community.size() > 255) return "--community: 1 to 255 bytes";
  return std::string();
}

void AddCommunity(CLI::App *command, PelkOptions *options) {
  command->add_option("--community", options->community,
                      std::string("SNMP read community (default: ") + diag::kSnmpDefaultCommunity + ")")
      ->check(CommunityProblem);
}

void AddBackupDir(CLI::App *command, PelkOptions *options) {
  command->add_option("--backup-dir", options->backupDir,
                      "Folder for the backups fw-ADDRESS-YYYY-MM-DD-hh-mm-ss.back (default: current)");
}

}  // namespace

const char *JobName(SessionJob job) {
  switch (job) {
    case SessionJob::Flash:
      return "flash";
    case SessionJob::Backup:
      return "backup";
    case SessionJob::Verify:
      return "verify";
  }
  return "?";
}

ParseOutcome ParseArguments(const std::vector<std::string> &args, PelkOptions *options) {
  CLI::App app{"pelk: writes, backs up and verifies the firmware of PELK devices over UDP,\n"
               "many at once, resending what the network loses.",
               "pelk"};
  // Long options on every platform. On Windows CLI11 would also take "/name"
  // for an option, and so refuse an absolute path written with forward
  // slashes, as MSYS-like shells pass them. Set before the subcommands,
  // which take it from here.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", std::string("pelk ") + PELK_VERSION);
  app.require_subcommand(1, 1);

  CLI::App *flash = app.add_subcommand("flash", "Back up, erase, write and verify each device");
  flash->add_option("FIRMWARE", options->firmware, "Intel HEX firmware file")->required();
  AddDeviceOptions(flash, options);
  AddBackupDir(flash, options);
  flash->add_flag("--no-backup", options->noBackup, "Erase without reading back and saving the old flash first");
  flash->add_flag("--skip-current", options->skipCurrent,
                  "A device whose flash already reads back as the image is not erased; then the boot check");
  flash->add_flag("--boot-check", options->bootCheck, "After the restart the application must answer ICMP echo");
  flash->add_flag("--snmp", options->snmp, "The boot check also asks the application's SNMP sysDescr");
  flash->add_option("--expect-version", options->expectVersion,
                    "After the restart the application's sysDescr must contain TEXT (implies --snmp)")
      ->check([](const std::string &text) { return text.empty() ? std::string("--expect-version: empty") : ""; });
  flash->add_option("--boot-time-limit", options->bootTimeLimitMs,
                    "How long the application has to answer after the restart, in milliseconds (default 30000)")
      ->check(CLI::Range(1, 600000));
  AddCommunity(flash, options);

  CLI::App *backup = app.add_subcommand("backup", "Read each device's flash back and save it; nothing is erased");
  AddDeviceOptions(backup, options);
  AddBackupDir(backup, options);

  CLI::App *verify = app.add_subcommand("verify", "Compare each device's flash with the firmware file");
  verify->add_option("FIRMWARE", options->firmware, "Intel HEX firmware file")->required();
  AddDeviceOptions(verify, options);

  CLI::App *inventory = app.add_subcommand(
      "inventory", "What each device is, without rebooting it: ICMP echo, SNMP sysDescr, MAC by ARP");
  inventory->add_option("ADDRESS", options->addresses, "Device IPv4 address (dotted quad); several may be given");
  inventory->add_option("--devices", options->devicesFile,
                        "File of device addresses, one per line; '#' starts a comment");
  inventory->add_flag("--json", options->json, "Print a JSON array, one object per device");
  inventory->add_option("--timeout", options->timeoutMs,
                        "Longest time for one device's answers, in milliseconds (default 2000)")
      ->check(CLI::Range(1, kMaxTimeoutMs));
  AddCommunity(inventory, options);

  CLI::App *station = AddStationCommand(&app, &options->stationCommand);

  std::vector<std::string> reversed(args.rbegin(), args.rend());
  if (!reversed.empty()) reversed.pop_back();  // the invocation name
  ParseOutcome outcome;
  std::ostringstream out;
  std::ostringstream err;
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError &error) {
    outcome.status = app.exit(error, out, err) == 0 ? 0 : 1;
    outcome.out = out.str();
    outcome.err = err.str();
    // The station refuses in one line, for the line's scripts and logs.
    if (outcome.status != 0 && station->parsed()) outcome.err = std::string("pelk station: ") + error.what() + "\n";
    return outcome;
  }
  if (station->parsed()) {
    options->station = true;
    outcome.err = StationCommandProblem(options->stationCommand);
    if (!outcome.err.empty()) {
      outcome.err = "pelk station: " + outcome.err + "\n";
      outcome.status = 1;
      return outcome;
    }
    outcome.run = true;
    return outcome;
  }
  if (inventory->parsed()) {
    options->inventory = true;
    if (options->addresses.empty() && options->devicesFile.empty()) {
      outcome.status = 1;
      outcome.err = "pelk inventory: no device: give ADDRESS arguments or --devices FILE\n";
      return outcome;
    }
    outcome.run = true;
    return outcome;
  }
  if (backup->parsed()) {
    options->job = SessionJob::Backup;
  } else if (verify->parsed()) {
    options->job = SessionJob::Verify;
  } else {
    options->job = SessionJob::Flash;
    options->expectVersionGiven = flash->count("--expect-version") > 0;
  }
  if (options->addresses.empty() && options->devicesFile.empty()) {
    outcome.status = 1;
    outcome.err = std::string("pelk ") + JobName(options->job) +
                  ": no device: give ADDRESS arguments or --devices FILE\n";
    return outcome;
  }
  outcome.run = true;
  return outcome;
}

bool WantsBootCheck(const PelkOptions &options) {
  return options.job == SessionJob::Flash &&
         (options.bootCheck || options.skipCurrent || options.snmp || options.expectVersionGiven);
}

SessionPolicy PolicyFor(const PelkOptions &options) {
  SessionPolicy policy;
  // Retries count the resends and attempts count every send: 3 retries make 4 attempts, and 0
  // still sends once.
  if (options.retries >= 0) policy.attempts = options.retries + 1;
  if (options.timeoutMs > 0) {
    policy.wait.maxMs = options.timeoutMs;
    // A short timeout pulls the first and the shortest wait down with it, so neither exceeds the
    // longest: with a timeout of 200, an initial wait of 500 becomes 200. A long timeout raises
    // only the maximum.
    policy.wait.initialMs = std::min(policy.wait.initialMs, options.timeoutMs);
    policy.wait.minMs = std::min(policy.wait.minMs, options.timeoutMs);
  }
  return policy;
}

}  // namespace pelk::app
