#include "pelk_main.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "device_backup.h"
#include "device_list.h"
#include "display.h"
#include "firmware_file.h"
#include "inventory_report.h"
#include "inventory_run.h"
#include "pelk/clock.h"
#include "pelk/printable_text.h"
#include "pelk/protocol.h"
#include "pelk/udp_socket.h"
#include "pelk_options.h"
#include "run_loop.h"
#include "station_run.h"
#include "terminal.h"

namespace pelk::app {
namespace {

// Returns the status as well, so that a check can print its reason and leave in one statement.
int Refused(const std::string &text) {
  std::fprintf(stderr, "pelk: %s\n", text.c_str());
  return kExitNothingSent;
}

bool IsDirectory(const std::string &path) {
  std::error_code error;
  // The overload with an error code does not throw for a missing or unreadable path; it returns
  // false, which the caller reports as no such folder. u8path is needed because the arguments are
  // UTF-8 on every platform.
  return std::filesystem::is_directory(std::filesystem::u8path(path), error);
}

// Room in the one socket's receive buffer for every device's reads under
// way: the kernel charges each datagram a few KiB of buffer, whatever its
// length, and a full buffer drops replies (a timeout each).
std::size_t ReceiveRoomFor(std::size_t devices, unsigned readWindow) {
  constexpr std::size_t kChargePerDatagram = 4096;
  return devices * (readWindow + 2) * kChargePerDatagram;
}

std::string Plural(std::size_t n, const char *word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

BootPlan BootPlanFor(const PelkOptions &options) {
  BootPlan boot;
  boot.enabled = WantsBootCheck(options);
  boot.check.timeLimitMs = options.bootTimeLimitMs;
  boot.check.snmp = options.snmp || options.expectVersionGiven;
  boot.check.community = options.community;
  if (options.expectVersionGiven) boot.expectVersion = options.expectVersion;
  return boot;
}

// pelk inventory: every device probed, then the array or one line each.
int Inventory(const PelkOptions &options, const std::vector<Device> &devices) {
  InventorySettings settings;
  if (options.timeoutMs > 0) settings.timeLimitMs = options.timeoutMs;
  settings.community = options.community;
  std::vector<InventoryResult> results;
  std::string error;
  if (!RunInventory(devices, settings, &results, &error)) return Refused(error);
  bool allReachable = true;
  for (const InventoryResult &result : results) allReachable = allReachable && result.Reachable();
  if (options.json) {
    // Texts from devices may hold any byte; invalid UTF-8 is replaced, never thrown on.
    const std::string text =
        InventoryJson(devices, results).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
  } else {
    for (std::size_t i = 0; i < devices.size(); ++i) std::printf("%s\n", InventoryLine(devices[i], results[i]).c_str());
  }
  std::fflush(stdout);
  return allReachable ? kExitAllDone : kExitSomeFailed;
}

}  // namespace

int RunPelk(const std::vector<std::string> &args) {
  PelkOptions options;
  const ParseOutcome parsed = ParseArguments(args, &options);
  std::fputs(parsed.out.c_str(), stdout);
  std::fputs(parsed.err.c_str(), stderr);
  if (!parsed.run) return parsed.status;
  if (options.station) return RunStation(options.stationCommand);

  std::string error;
  std::vector<DeviceLine> fileLines;
  if (!options.devicesFile.empty() && !ReadDevicesFile(options.devicesFile, &fileLines, &error)) {
    return Refused(error);
  }
  std::vector<Device> devices;
  if (!CheckedDevices(options.addresses, fileLines, options.devicesFile, &devices, &error)) return Refused(error);
  if (options.inventory) return Inventory(options, devices);

  std::vector<unsigned char> image;
  if (options.job != SessionJob::Backup && !LoadFirmware(options.firmware, &image, &error)) {
    std::fputs(error.c_str(), stderr);
    return kExitNothingSent;
  }
  const bool backups = options.job == SessionJob::Backup || (options.job == SessionJob::Flash && !options.noBackup);
  if (backups && !options.backupDir.empty() && !IsDirectory(options.backupDir)) {
    return Refused("--backup-dir: no such folder: " + PrintableText(options.backupDir));
  }

  const BootPlan boot = BootPlanFor(options);
  if (boot.enabled) {
    // Refused before anything is sent, not after every device's restart.
    BootProbes probes;
    if (!OpenSystemBootProbes(devices.front().ipv4, boot, &probes, &error)) return Refused(error);
  }

  std::unique_ptr<UdpSocket> socket = MakeSystemUdpSocket();
  const OpenResult opened = socket->Open(kLocalPort);
  if (opened.status != OpenStatus::Ok) {
    std::fprintf(stderr, "%s: %s\n", opened.status == OpenStatus::SocketFailed ? "socket failed" : "bind failed",
                 SocketErrorText(opened.error).c_str());
    return kExitNothingSent;
  }

  const DisplayForm form = ChooseForm(options.json, IsTerminal(stdout), TerminalRows(stdout), devices.size());
  const std::unique_ptr<Display> display =
      MakeDisplay(form, stdout, options.job, ColourWanted(std::getenv("NO_COLOR")));
  std::string what = std::string("pelk ") + JobName(options.job) + ": " + Plural(devices.size(), "device");
  if (!image.empty()) what += ", " + Plural(image.size(), "byte") + " from " + PrintableText(options.firmware);
  display->Notice(what);
  if (options.job == SessionJob::Flash && options.noBackup) {
    display->Notice("no backups (--no-backup): the old firmware is not saved before the erase");
  } else if (backups) {
    display->Notice("backups in " + (options.backupDir.empty() ? std::string(".") : PrintableText(options.backupDir)));
  }

  if (options.skipCurrent) display->Notice("--skip-current: a device whose flash reads back as the image is not erased");
  if (boot.enabled) {
    std::string check = "boot check after the restart: ICMP echo";
    if (boot.check.snmp) check += ", SNMP sysDescr";
    if (boot.expectVersion) check += " containing \"" + PrintableText(*boot.expectVersion) + "\"";
    display->Notice(check + ", within " + std::to_string(boot.check.timeLimitMs) + " ms");
  }

  SessionConfig config;
  config.job = options.job;
  config.image = image;
  config.readBack = backups;
  config.seek = options.seek;
  config.policy = PolicyFor(options);
  socket->RaiseReceiveBuffer(ReceiveRoomFor(devices.size(), config.policy.readWindow));
  const std::string backupDir = options.backupDir;
  RunLoop loop(*socket, SystemClock(), *display, [&backupDir](const Device &device, const std::vector<unsigned char> &data) {
    return SaveDeviceBackup(backupDir, device.dottedQuad, data);
  });
  loop.SaveBackupsAside();
  loop.SetFlashPlan(options.skipCurrent, boot);
  for (const Device &device : devices) loop.AddDevice(device, config);
  const bool allDone = loop.Run();
  socket->Close();
  return allDone ? kExitAllDone : kExitSomeFailed;
}

}  // namespace pelk::app
