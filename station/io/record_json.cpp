#include "record_json.h"

namespace pelk::station {
namespace {

using Json = nlohmann::ordered_json;

Json OrNull(const std::string &text) { return text.empty() ? Json(nullptr) : Json(text); }

template <typename T>
Json OrNull(const std::optional<T> &value) {
  return value ? Json(*value) : Json(nullptr);
}

Json ImageJson(const ImageInfo &image) {
  Json j;
  j["name"] = image.name;
  j["size"] = image.size;
  j["sha256"] = image.sha256;
  j["content_sha256"] = image.contentSha256;
  j["pinned"] = image.pinned;
  j["pin_overridden"] = image.pinOverridden;
  return j;
}

void RunFields(Json &j, const RunFacts &run) {
  j["image"] = ImageJson(run.image);
  j["config_sha256"] = OrNull(run.configSha256);
  j["overrides"] = Json::array();
  for (const ConfigOverride &o : run.overrides) j["overrides"].push_back({{"option", o.option}, {"value", OrNull(o.value)}});
}

void UnitFields(Json &j, const UnitIdentity &unit) {
  j["slot"] = unit.slot;
  j["interface"] = unit.interface;
  j["address"] = unit.address;
  j["mac"] = OrNull(unit.mac);
  j["mac_source"] = unit.macSource;
  j["serial"] = OrNull(unit.serial);
}

void Fields(Json &j, const StationStart &r) {
  j["time"] = FormatUtc(r.timeUtcMs);
  RunFields(j, r.run);
  j["slots"] = Json::array();
  for (const SlotInfo &slot : r.slots) {
    j["slots"].push_back({{"name", slot.name}, {"interface", slot.interface}, {"address", slot.address}});
  }
  j["lot"] = OrNull(r.lot);
}

void Fields(Json &j, const UnitStart &r) {
  j["time"] = FormatUtc(r.timeUtcMs);
  UnitFields(j, r.unit);
  RunFields(j, r.run);
  j["attempt"] = r.attempt;
}

void Fields(Json &j, const UnitRecord &r) {
  UnitFields(j, r.unit);
  RunFields(j, r.run);
  j["result"] = UnitResultName(r.result);
  j["step"] = r.step;
  j["error"] = OrNull(r.error);
  j["attempt"] = r.attempt;
  j["final_attempt"] = r.finalAttempt;
  j["started"] = FormatUtc(r.startedUtcMs);
  j["finished"] = FormatUtc(r.finishedUtcMs);
  j["duration_ms"] = r.durationMs;
  j["clock_synced"] = r.clockSynced;
  j["requests"] = r.requests;
  j["retransmissions"] = r.retransmissions;
  j["timeouts"] = r.timeouts;
  j["erase_rounds"] = r.eraseRounds;
  j["backup"] = r.backup ? Json{{"path", r.backup->path}, {"sha256", r.backup->sha256}} : Json(nullptr);
  j["running_version"] = OrNull(r.runningVersion);
  j["start_seq"] = r.startSeq ? Json(*r.startSeq) : Json(nullptr);
}

void Fields(Json &j, const PowerRecord &r) {
  j["time"] = FormatUtc(r.timeUtcMs);
  j["slot"] = r.slot;
  j["power"] = r.power;
  j["command"] = r.command;
  j["exit_code"] = r.exitCode;
  j["output"] = r.output;
  j["output_truncated"] = r.outputTruncated;
}

void Fields(Json &j, const Acknowledgement &r) {
  j["time"] = FormatUtc(r.timeUtcMs);
  j["slot"] = r.slot;
  j["released"] = r.released;
  j["mac"] = OrNull(r.mac);
  j["serial"] = OrNull(r.serial);
  j["reason"] = r.reason;
  j["source"] = AckSourceName(r.source);
}

void Fields(Json &j, const Halt &r) {
  j["time"] = FormatUtc(r.timeUtcMs);
  j["slot"] = OrNull(r.slot);
  j["reason"] = r.reason;
}

void Fields(Json &j, const Resume &r) {
  j["time"] = FormatUtc(r.timeUtcMs);
  j["reason"] = r.reason;
  j["source"] = AckSourceName(r.source);
}

void Fields(Json &j, const StationStop &r) {
  j["time"] = FormatUtc(r.timeUtcMs);
  j["reason"] = r.reason;
  j["pass"] = r.pass;
  j["fail"] = r.fail;
  j["skipped"] = r.skipped;
  j["aborted"] = r.aborted;
}

const char *KindName(const StationStart &) { return "station_start"; }
const char *KindName(const UnitStart &) { return "unit_start"; }
const char *KindName(const UnitRecord &) { return "unit"; }
const char *KindName(const PowerRecord &) { return "power"; }
const char *KindName(const Acknowledgement &) { return "ack"; }
const char *KindName(const Halt &) { return "halt"; }
const char *KindName(const Resume &) { return "resume"; }
const char *KindName(const StationStop &) { return "station_stop"; }

// A field read back: nullopt when it is missing, null or of another type.
std::optional<std::string> StringField(const nlohmann::json &record, const char *key) {
  const auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool TrueField(const nlohmann::json &record, const char *key) {
  const auto it = record.find(key);
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

Json RecordJson(const StationIdentity &identity, std::int64_t seq, const LogRecord &record) {
  Json j;
  j["schema"] = kLogSchema;
  j["seq"] = seq;
  j["kind"] = std::visit([](const auto &r) { return KindName(r); }, record);
  j["station"] = identity.station;
  j["host"] = identity.host;
  j["tool_version"] = identity.toolVersion;
  std::visit([&](const auto &r) { Fields(j, r); }, record);
  return j;
}

std::string RecordLine(const Json &record) {
  // Text of outside origin may hold any byte: invalid UTF-8 is replaced, never thrown on.
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<UnitStart> UnitStartOf(const nlohmann::json &record) {
  if (!record.is_object()) return std::nullopt;
  const std::optional<std::string> time = StringField(record, "time");
  const std::optional<std::string> slot = StringField(record, "slot");
  const auto attempt = record.find("attempt");
  const std::optional<std::int64_t> timeMs = time ? ParseUtc(*time) : std::nullopt;
  if (!timeMs || !slot || attempt == record.end() || !attempt->is_number_integer()) return std::nullopt;
  UnitStart start;
  start.timeUtcMs = *timeMs;
  start.attempt = attempt->get<int>();
  const auto seq = record.find("seq");
  if (seq != record.end() && seq->is_number_integer()) start.seq = seq->get<std::int64_t>();
  start.unit.slot = *slot;
  start.unit.interface = StringField(record, "interface").value_or("");
  start.unit.address = StringField(record, "address").value_or("");
  start.unit.mac = StringField(record, "mac");
  start.unit.macSource = StringField(record, "mac_source").value_or("");
  start.unit.serial = StringField(record, "serial");
  start.run.configSha256 = StringField(record, "config_sha256").value_or("");
  const auto image = record.find("image");
  if (image != record.end() && image->is_object()) {
    start.run.image.name = StringField(*image, "name").value_or("");
    start.run.image.sha256 = StringField(*image, "sha256").value_or("");
    start.run.image.contentSha256 = StringField(*image, "content_sha256").value_or("");
    const auto size = image->find("size");
    if (size != image->end() && size->is_number_unsigned()) start.run.image.size = size->get<std::uint64_t>();
    start.run.image.pinned = TrueField(*image, "pinned");
    start.run.image.pinOverridden = TrueField(*image, "pin_overridden");
  }
  const auto overrides = record.find("overrides");
  if (overrides != record.end() && overrides->is_array()) {
    for (const nlohmann::json &o : *overrides) {
      if (!o.is_object()) continue;
      start.run.overrides.push_back({StringField(o, "option").value_or(""), StringField(o, "value").value_or("")});
    }
  }
  return start;
}

}  // namespace pelk::station
