#include "station_config_writer.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <toml++/toml.h>

#include "pelk/printable_text.h"
#include "pelk/system_file.h"

namespace pelk::station {
namespace {

// A TOML basic string ("..."), its escapes by toml++ itself; letters of
// any script stay as they are.
std::string Quoted(const std::string &text) {
  std::ostringstream out;
  const toml::value<std::string> value(text);
  out << toml::toml_formatter(value, toml::format_flags::allow_unicode_strings);
  return out.str();
}

const char *Bool(bool value) { return value ? "true" : "false"; }

}  // namespace

// The reader places relative paths beside the file.
std::string PathAsWritten(const std::string &path, const std::string &fileName) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  const fs::path given = fs::absolute(fs::u8path(path), ignored).lexically_normal();
  fs::path folder = fs::u8path(fileName).parent_path();
  folder = fs::absolute(folder.empty() ? fs::path(".") : folder, ignored).lexically_normal();
  const fs::path relative = given.lexically_relative(folder);
  if (given.empty() || relative.empty() || *relative.begin() == "..") return given.generic_u8string();
  return relative.generic_u8string();
}

std::string StationConfigText(const StationConfig &config, const std::string &fileName) {
  std::ostringstream out;
  out << "station = " << Quoted(config.stationId) << "\n";

  out << "\n[image]\n";
  out << "path = " << Quoted(PathAsWritten(config.imagePath, fileName)) << "\n";
  if (!config.pinnedSha256.empty()) out << "sha256 = " << Quoted(config.pinnedSha256) << "\n";

  out << "\n[log]\n";
  out << "folder = " << Quoted(PathAsWritten(config.logFolder, fileName)) << "\n";
  out << "per = " << Quoted(config.logSplit == LogSplit::PerLot ? "lot" : "day") << "\n";
  if (!config.lot.empty()) out << "lot = " << Quoted(config.lot) << "\n";

  out << "\n[backup]\n";
  out << "enabled = " << Bool(config.backups) << "\n";
  if (!config.backupFolder.empty()) out << "folder = " << Quoted(PathAsWritten(config.backupFolder, fileName)) << "\n";

  out << "\n[boot_check]\n";
  out << "time_limit_ms = " << config.bootCheck.timeLimitMs << "\n";
  out << "icmp = " << Bool(config.bootCheck.icmp) << "\n";
  out << "snmp = " << Bool(config.bootCheck.snmp) << "\n";
  out << "community = " << Quoted(config.bootCheck.community) << "\n";
  if (!config.bootCheck.expectVersion.empty()) out << "expect_version = " << Quoted(config.bootCheck.expectVersion) << "\n";

  out << "\n[stop]\n";
  out << "slot_consecutive_fails = " << config.stop.slotConsecutiveFails << "\n";
  out << "station_consecutive_fails = " << config.stop.stationConsecutiveFails << "\n";

  out << "\n[presence]\n";
  out << "answers = " << config.presence.answersNeeded << "\n";
  out << "window_ms = " << config.presence.windowMs << "\n";
  out << "probe_interval_ms = " << config.presence.probeIntervalMs << "\n";
  out << "leave_silence_ms = " << config.presence.leaveSilenceMs << "\n";

  out << "\n[units]\n";
  out << "reflash = " << Bool(config.reflash) << "\n";
  out << "expect = " << config.expect << "\n";
  out << "attempts_per_mac = " << config.attemptsPerMac << "\n";
  out << "require_serial = " << Bool(config.requireSerial) << "\n";

  for (const SlotConfig &slot : config.slots) {
    out << "\n[[slot]]\n";
    out << "name = " << Quoted(slot.name) << "\n";
    out << "interface = " << Quoted(slot.interface) << "\n";
    out << "address = " << Quoted(slot.address) << "\n";
    if (!slot.powerOff.empty()) out << "power_off = " << Quoted(slot.powerOff) << "\n";
    if (!slot.powerOn.empty()) out << "power_on = " << Quoted(slot.powerOn) << "\n";
    out << "power_time_limit_ms = " << slot.powerTimeLimitMs << "\n";
  }
  return out.str();
}

bool WriteStationConfig(const StationConfig &config, const std::string &path, std::string *error) {
  const std::string text = StationConfigText(config, path);
  const std::string temporary = path + ".new";
  const auto fail = [&](const char *what) {
    *error = std::string(what) + ": " + PrintableText(path) + ": " + std::strerror(errno);
    return false;
  };
  std::FILE *file = OpenFile(temporary.c_str(), "wb");
  if (file == nullptr) return fail("Cannot write the configuration");
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0 &&
                       SyncFile(file);
  const int writeErrno = errno;
  if (std::fclose(file) != 0 || !written) {
    errno = written ? errno : writeErrno;
    RemoveFile(temporary.c_str());
    return fail("Cannot write the configuration");
  }
  if (!ReplaceWithFile(temporary.c_str(), path.c_str())) {
    const int renameErrno = errno;
    RemoveFile(temporary.c_str());
    errno = renameErrno;
    return fail("Cannot save the configuration");
  }
  return true;
}

}  // namespace pelk::station
