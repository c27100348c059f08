/*
 * Turns the station's TOML text into a StationConfig, then lays the command-line options over it.
 * Parsing reads each table through a TableReader, which checks types and ranges and remembers the
 * keys asked for, so that what is left over can be refused as unknown. Helpers throw ConfigError
 * with a key and a line, and ParseStationConfig turns that into one message. Options are merged in
 * a second call, on a config that is already filled. Both steps work on a local copy and end in
 * the same Consistent check, so a failure leaves the caller's config as it was.
 */
#include "station_config.h"

#include <filesystem>
#include <set>

#include <toml++/toml.h>

#include "pelk/ipv4_address.h"
#include "pelk/printable_text.h"
#include "pelk/sha256.h"
#include "pelk/whole_file.h"

namespace pelk::station {
namespace {

// A wrong value, with the line it is on.
struct ConfigError {
  std::string key;
  int line = 0;
  std::string what;
};

int LineOf(const toml::node &node) { return static_cast<int>(node.source().begin.line); }

// One table's keys, each read at most once, the rest refused as unknown.
class TableReader {
 public:
  TableReader(const toml::table &table, std::string prefix) : table_(table), prefix_(std::move(prefix)) {}

  const toml::node *Find(const std::string &key) {
    // The key is noted even when the table lacks it; RefuseUnknown relies on every accepted key
    // having passed through here.
    known_.insert(key);
    return table_.get(key);
  }

  std::string Name(const std::string &key) const { return prefix_.empty() ? key : prefix_ + "." + key; }

  // An absent key leaves *out alone, here and in Bool and Int, so the value StationConfig or
  // SlotConfig starts with is the default.
  void String(const std::string &key, std::string *out) {
    if (const toml::node *node = Find(key)) {
      if (!node->is_string()) throw ConfigError{Name(key), LineOf(*node), "must be a string"};
      *out = node->as_string()->get();
    }
  }

  void Bool(const std::string &key, bool *out) {
    if (const toml::node *node = Find(key)) {
      if (!node->is_boolean()) throw ConfigError{Name(key), LineOf(*node), "must be true or false"};
      *out = node->as_boolean()->get();
    }
  }

  void Int(const std::string &key, int lowest, int highest, int *out) {
    if (const toml::node *node = Find(key)) {
      // The range is tested on the 64-bit value, before the cast: 4294967297 cut to 32 bits would
      // become 1 and pass. The 0 only stands in for a value of another type, which the next test
      // refuses whatever the range.
      const std::int64_t value = node->is_integer() ? node->as_integer()->get() : 0;
      if (!node->is_integer() || value < lowest || value > highest) {
        throw ConfigError{Name(key), LineOf(*node),
                          "must be a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest)};
      }
      *out = static_cast<int>(value);
    }
  }

  void Required(const std::string &key, int line) {
    // Takes the line from the caller, since a missing key has none. It does not mark the key as
    // known, so the key still has to be read, or RefuseUnknown would reject it.
    if (!table_.contains(key)) throw ConfigError{Name(key), line, "is missing"};
  }

  // Every key of the table that no reader asked for.
  void RefuseUnknown() const {
    // Must run after the table's last read: a key not yet asked for looks unknown.
    for (const auto &[key, node] : table_) {
      const std::string name(key.str());
      if (!known_.count(name)) throw ConfigError{Name(name), LineOf(node), "is not a known key"};
    }
  }

 private:
  // Held by reference, so the parsed table must outlive its reader.
  const toml::table &table_;
  std::string prefix_;
  std::set<std::string> known_;
};

// A sub-table read by fill, or nothing when the file has none.
template <typename Fill>
void ReadTable(TableReader &top, const std::string &key, Fill fill) {
  // An absent table skips fill altogether, and with it any Required inside. A caller that needs
  // such a key has to check again afterwards, as is done for image.path.
  const toml::node *node = top.Find(key);
  if (node == nullptr) return;
  if (!node->is_table()) throw ConfigError{key, LineOf(*node), "must be a table [" + key + "]"};
  TableReader reader(*node->as_table(), key);
  fill(reader);
  reader.RefuseUnknown();
}

// One day, 86,400,000 ms, which still fits a 32-bit int.
constexpr int kMaxMs = 24 * 3600 * 1000;

// Accepts both letter cases; ApplyStationOptions later brings the digest to lower case.
bool IsSha256Hex(const std::string &text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Why a slot's address is refused, or empty.
std::string AddressProblem(const std::string &text, std::uint32_t *addr) {
  // The order matters: the second test looks at *addr, which holds the address only once the text
  // has parsed.
  if (!ParseDottedQuad(text.c_str(), addr)) return "is not a strict dotted quad: " + PrintableText(text);
  if (const char *why = NotASingleDevice(*addr)) return std::string("is ") + why + ": " + text;
  return std::string();
}

// A path of the file, taken relative to the file's folder.
std::string Beside(const std::string &fileName, const std::string &path) {
  // With the file "/etc/st/station.toml", "fw/a.bin" becomes "/etc/st/fw/a.bin", while an absolute
  // path stays as it is. An empty path would turn into the folder itself, so callers for which
  // empty means not set must test for that first.
  const std::filesystem::path given = std::filesystem::u8path(path);
  if (given.is_absolute() || fileName.empty()) return path;
  return (std::filesystem::u8path(fileName).parent_path() / given).u8string();
}

SlotConfig ReadSlot(const toml::node &node, int index) {
  // Counted from 0, so errors in the file's first slot name slot[0].
  const std::string prefix = "slot[" + std::to_string(index) + "]";
  if (!node.is_table()) throw ConfigError{prefix, LineOf(node), "must be a table [[slot]]"};
  const toml::table &table = *node.as_table();
  const int line = LineOf(node);
  TableReader reader(table, prefix);
  SlotConfig slot;
  for (const char *key : {"name", "interface", "address"}) reader.Required(key, line);
  reader.String("name", &slot.name);
  reader.String("interface", &slot.interface);
  reader.String("address", &slot.address);
  reader.String("power_off", &slot.powerOff);
  reader.String("power_on", &slot.powerOn);
  reader.Int("power_time_limit_ms", 1, kMaxMs, &slot.powerTimeLimitMs);
  reader.RefuseUnknown();
  // The get here and those below cannot return null, because Required has already proved that the
  // three keys exist.
  if (slot.name.empty()) throw ConfigError{prefix + ".name", LineOf(*table.get("name")), "must not be empty"};
  if (slot.interface.empty()) {
    throw ConfigError{prefix + ".interface", LineOf(*table.get("interface")), "must not be empty"};
  }
  const std::string problem = AddressProblem(slot.address, &slot.addr);
  if (!problem.empty()) throw ConfigError{prefix + ".address", LineOf(*table.get("address")), problem};
  // An empty command counts as missing. With only power_on given, the error names power_off and
  // points at the slot's table, as the missing key has no line of its own.
  if (slot.powerOff.empty() != slot.powerOn.empty()) {
    throw ConfigError{prefix + (slot.powerOff.empty() ? ".power_off" : ".power_on"), line,
                      "is missing: power commands come in pairs"};
  }
  return slot;
}

// Why slot repeats one of those before it (a name, or a fixture: the same
// interface and address), with the key it repeats; empty when it does not.
std::string Repeats(const std::vector<SlotConfig> &before, const SlotConfig &slot, std::string *key) {
  for (const SlotConfig &other : before) {
    if (other.name == slot.name) {
      *key = "name";
      return "repeats the slot name " + PrintableText(slot.name);
    }
    // Addresses are compared as parsed numbers. The same address on two different interfaces is
    // allowed, since each interface can have its own fixture.
    if (other.interface == slot.interface && other.addr == slot.addr) {
      *key = "address";
      return "repeats slot " + PrintableText(other.name) + "'s interface and address";
    }
  }
  return std::string();
}

// Checks what both the file and the options must satisfy; *key and *why
// name the first problem.
bool Consistent(const StationConfig &config, std::string *key, std::string *why) {
  // Tests run in a fixed order and stop at the first problem, so *key and *why are set only when
  // the result is false.
  if (config.imagePath.empty()) {
    *key = "image.path";
    *why = "is missing";
    return false;
  }
  if (config.slots.empty()) {
    *key = "slot";
    *why = "is missing: at least one slot is needed";
    return false;
  }
  if (!config.pinnedSha256.empty() && !IsSha256Hex(config.pinnedSha256)) {
    *key = "image.sha256";
    *why = "must be 64 hex digits";
    return false;
  }
  if (!config.bootCheck.icmp && !config.bootCheck.snmp) {
    *key = "boot_check";
    *why = "has nothing to check: icmp and snmp are both off, so no unit could prove that it starts";
    return false;
  }
  if (!config.bootCheck.expectVersion.empty() && !config.bootCheck.snmp) {
    *key = "boot_check.expect_version";
    *why = "needs snmp = true: the running version comes from sysDescr";
    return false;
  }
  if (config.logSplit == LogSplit::PerLot && config.lot.empty()) {
    *key = "log.lot";
    *why = "is missing: one file per lot needs the lot";
    return false;
  }
  return true;
}

}  // namespace

bool ParseStationConfig(const std::string &text, const std::string &fileName, StationConfig *config,
                        std::string *error) {
  const std::string name = PrintableText(fileName);
  StationConfig read;
  // Hashes the text exactly as given, before parsing, so a changed comment or space also changes
  // the digest.
  read.configSha256 = Sha256Hex(text.data(), text.size());
  try {
    const toml::table top = toml::parse(text, fileName);
    TableReader reader(top, "");
    reader.Required("station", 1);
    reader.String("station", &read.stationId);
    if (read.stationId.empty()) throw ConfigError{"station", LineOf(*top.get("station")), "must not be empty"};

    int imageLine = 1;
    if (const toml::node *image = top.get("image")) imageLine = LineOf(*image);
    ReadTable(reader, "image", [&](TableReader &image) {
      image.Required("path", imageLine);
      image.String("path", &read.imagePath);
      image.String("sha256", &read.pinnedSha256);
      // Consistent tests this too, but knows no line; here the error can point at the key itself.
      if (!read.pinnedSha256.empty() && !IsSha256Hex(read.pinnedSha256)) {
        throw ConfigError{"image.sha256", LineOf(*image.Find("sha256")), "must be 64 hex digits"};
      }
    });
    // Catches what Required cannot: no [image] table at all, or a path that is present but empty.
    // It also has to come before Beside, which would make an empty path look set.
    if (read.imagePath.empty()) throw ConfigError{"image.path", imageLine, "is missing"};
    read.imagePath = Beside(fileName, read.imagePath);

    ReadTable(reader, "log", [&](TableReader &log) {
      log.String("folder", &read.logFolder);
      // Starts as "day" so that an absent key passes the test below and leaves logSplit at its
      // initial value.
      std::string per = "day";
      log.String("per", &per);
      if (per == "lot") {
        read.logSplit = LogSplit::PerLot;
      } else if (per != "day") {
        throw ConfigError{"log.per", LineOf(*log.Find("per")), "must be \"day\" or \"lot\""};
      }
      log.String("lot", &read.lot);
    });
    // Done outside the table's reader, so the default folder is also placed beside the file when
    // [log] or its folder key is absent.
    read.logFolder = Beside(fileName, read.logFolder);

    ReadTable(reader, "backup", [&](TableReader &backup) {
      backup.Bool("enabled", &read.backups);
      backup.String("folder", &read.backupFolder);
    });
    // An empty folder stays empty instead of becoming the file's own folder.
    if (!read.backupFolder.empty()) read.backupFolder = Beside(fileName, read.backupFolder);

    ReadTable(reader, "boot_check", [&](TableReader &boot) {
      boot.Int("time_limit_ms", 1, kMaxMs, &read.bootCheck.timeLimitMs);
      boot.Bool("icmp", &read.bootCheck.icmp);
      boot.Bool("snmp", &read.bootCheck.snmp);
      boot.String("community", &read.bootCheck.community);
      boot.String("expect_version", &read.bootCheck.expectVersion);
    });
    ReadTable(reader, "stop", [&](TableReader &stop) {
      stop.Int("slot_consecutive_fails", 0, 1000, &read.stop.slotConsecutiveFails);
      stop.Int("station_consecutive_fails", 0, 1000, &read.stop.stationConsecutiveFails);
    });
    ReadTable(reader, "presence", [&](TableReader &presence) {
      presence.Int("answers", 1, 100, &read.presence.answersNeeded);
      presence.Int("window_ms", 1, kMaxMs, &read.presence.windowMs);
      presence.Int("probe_interval_ms", 10, kMaxMs, &read.presence.probeIntervalMs);
      presence.Int("leave_silence_ms", 1, kMaxMs, &read.presence.leaveSilenceMs);
    });
    ReadTable(reader, "units", [&](TableReader &units) {
      units.Bool("reflash", &read.reflash);
      units.Int("expect", 0, 100000000, &read.expect);
      units.Int("attempts_per_mac", 1, 100, &read.attemptsPerMac);
      units.Bool("require_serial", &read.requireSerial);
    });

    // Read through Find rather than ReadTable because it is an array; Find also marks "slot" as
    // known for the RefuseUnknown below.
    const toml::node *slots = reader.Find("slot");
    if (slots == nullptr) throw ConfigError{"slot", 1, "is missing: at least one [[slot]] is needed"};
    if (!slots->is_array_of_tables()) throw ConfigError{"slot", LineOf(*slots), "must be tables [[slot]]"};
    int index = 0;
    for (const toml::node &node : *slots->as_array()) {
      SlotConfig slot = ReadSlot(node, index);
      std::string key;
      // Compared with the earlier slots only, before this one is added, so the error falls on the
      // later of the two.
      const std::string why = Repeats(read.slots, slot, &key);
      if (!why.empty()) {
        throw ConfigError{"slot[" + std::to_string(index) + "]." + key, LineOf(*node.as_table()->get(key)), why};
      }
      read.slots.push_back(std::move(slot));
      ++index;
    }
    reader.RefuseUnknown();
    std::string key, why;
    if (!Consistent(read, &key, &why)) {
      // The boot check's refusals point at its table.
      const toml::node *table = key.rfind("boot_check", 0) == 0 ? top.get("boot_check") : nullptr;
      throw ConfigError{key, table != nullptr ? LineOf(*table) : 1, why};
    }
  } catch (const toml::parse_error &bad) {
    *error = name + ", line " + std::to_string(bad.source().begin.line) + ": " +
             PrintableText(std::string(bad.description()));
    return false;
  } catch (const ConfigError &bad) {
    *error = name + ", line " + std::to_string(bad.line) + ": " + bad.key + " " + bad.what;
    return false;
  }
  *config = std::move(read);
  return true;
}

bool ReadStationConfig(const std::string &path, StationConfig *config, std::string *error) {
  std::string text;
  if (!ReadWholeFile(path, &text, error)) return false;
  // The path doubles as the file name, which makes the file's relative paths start from its
  // folder.
  return ParseStationConfig(text, path, config, error);
}

std::string LowercaseHex(std::string text) {
  for (char &c : text) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool ParseSlotOption(const std::string &text, SlotConfig *slot, std::string *error) {
  const std::size_t equals = text.find('=');
  const std::size_t slash = text.rfind('/');
  if (equals == std::string::npos || slash == std::string::npos || slash < equals) {
    *error = "--slot " + PrintableText(text) + ": expected NAME=IFACE/ADDRESS";
    return false;
  }
  SlotConfig read;
  read.name = text.substr(0, equals);
  read.interface = text.substr(equals + 1, slash - equals - 1);
  read.address = text.substr(slash + 1);
  if (read.name.empty() || read.interface.empty()) {
    *error = "--slot " + PrintableText(text) + ": the name and the interface must not be empty";
    return false;
  }
  const std::string problem = AddressProblem(read.address, &read.addr);
  if (!problem.empty()) {
    *error = "--slot " + PrintableText(text) + ": the address " + problem;
    return false;
  }
  *slot = std::move(read);
  return true;
}

bool ApplyStationOptions(const StationOptions &options, StationConfig *config, std::string *error) {
  // Options are applied to a copy, so an error halfway through, such as in the second --slot,
  // leaves *config unchanged.
  StationConfig result = *config;
  // Paths from options are stored as given, without Beside: they do not depend on where the config
  // file lies.
  if (!options.firmware.empty()) result.imagePath = options.firmware;
  if (!options.slots.empty()) {
    // One --slot is enough to drop all slots of the file, their power commands included; the two
    // lists are never mixed. Repeats therefore compares the options only with each other.
    result.slots.clear();
    for (const std::string &text : options.slots) {
      SlotConfig slot;
      if (!ParseSlotOption(text, &slot, error)) return false;
      std::string key;
      const std::string why = Repeats(result.slots, slot, &key);
      if (!why.empty()) {
        *error = "--slot " + PrintableText(text) + ": " + why;
        return false;
      }
      result.slots.push_back(std::move(slot));
    }
  }
  if (!options.sha256.empty()) {
    if (!IsSha256Hex(options.sha256)) {
      *error = "--sha256 " + PrintableText(options.sha256) + ": must be 64 hex digits";
      return false;
    }
    result.pinnedSha256 = options.sha256;
  }
  // Runs whether or not --sha256 was given, so a digest from the file is lowered as well.
  result.pinnedSha256 = LowercaseHex(result.pinnedSha256);
  if (!options.stationId.empty()) result.stationId = options.stationId;
  if (!options.logFolder.empty()) result.logFolder = options.logFolder;
  // Naming a lot also switches the log to one file per lot, even when the file says "day".
  if (!options.lot.empty()) {
    result.lot = options.lot;
    result.logSplit = LogSplit::PerLot;
  }
  // A backup folder alone is enough to turn backups on. Like reflash and snmp below, the switch
  // works one way: an option can turn it on, but leaving it out does not turn off what the file
  // enabled.
  if (options.backups || !options.backupFolder.empty()) result.backups = true;
  if (!options.backupFolder.empty()) result.backupFolder = options.backupFolder;
  if (options.reflash) result.reflash = true;
  // Here 0 is a real value that replaces the file's, and a negative one means not given. For the
  // boot time limit below, 0 also means not given.
  if (options.expect >= 0) result.expect = options.expect;
  if (options.bootTimeLimitMs > 0) result.bootCheck.timeLimitMs = options.bootTimeLimitMs;
  if (options.snmp) result.bootCheck.snmp = true;
  std::string key, why;
  if (!Consistent(result, &key, &why)) {
    const std::string option = key == "image.path" ? "the firmware file" : key == "slot" ? "--slot" : key == "log.lot" ? "--lot" : "--sha256";
    *error = option + " " + why;
    return false;
  }
  *config = std::move(result);
  return true;
}

}  // namespace pelk::station
