#include "log_record.h"

#include <chrono>
#include <cstdio>

namespace pelk::station {

namespace {

using Json = nlohmann::ordered_json;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's
// civil-date algorithms): no gmtime, whose thread-safe form differs by platform.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

CivilDate CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

constexpr std::int64_t kMsPerDay = 86400000;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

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
  return j;
}

void Fields(Json &j, const StationStart &r) {
  j["time"] = FormatUtc(r.timeUtcMs);
  j["image"] = ImageJson(r.image);
  j["config_sha256"] = OrNull(r.configSha256);
  j["slots"] = Json::array();
  for (const SlotInfo &slot : r.slots) {
    j["slots"].push_back({{"name", slot.name}, {"interface", slot.interface}, {"address", slot.address}});
  }
  j["lot"] = OrNull(r.lot);
}

void Fields(Json &j, const UnitRecord &r) {
  j["slot"] = r.slot;
  j["interface"] = r.interface;
  j["address"] = r.address;
  j["mac"] = OrNull(r.mac);
  j["mac_source"] = r.macSource;
  j["serial"] = OrNull(r.serial);
  j["image"] = ImageJson(r.image);
  j["config_sha256"] = OrNull(r.configSha256);
  j["result"] = UnitResultName(r.result);
  j["step"] = r.step;
  j["error"] = OrNull(r.error);
  j["attempt"] = r.attempt;
  j["final"] = r.final;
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
}

void Fields(Json &j, const Halt &r) {
  j["time"] = FormatUtc(r.timeUtcMs);
  j["slot"] = OrNull(r.slot);
  j["reason"] = r.reason;
}

void Fields(Json &j, const StationStop &r) {
  j["time"] = FormatUtc(r.timeUtcMs);
  j["reason"] = r.reason;
  j["pass"] = r.pass;
  j["fail"] = r.fail;
  j["skipped"] = r.skipped;
}

const char *KindName(const StationStart &) { return "station_start"; }
const char *KindName(const UnitRecord &) { return "unit"; }
const char *KindName(const Halt &) { return "halt"; }
const char *KindName(const StationStop &) { return "station_stop"; }

}  // namespace

const char *UnitResultName(UnitResult result) {
  switch (result) {
    case UnitResult::Pass:
      return "pass";
    case UnitResult::Skipped:
      return "skipped";
    case UnitResult::Aborted:
      return "aborted";
    case UnitResult::Fail:
      break;
  }
  return "fail";
}

std::string FormatUtc(std::int64_t utcMs) {
  const std::int64_t days = FloorDiv(utcMs, kMsPerDay);
  const std::int64_t msOfDay = utcMs - days * kMsPerDay;
  const CivilDate date = CivilFromDays(days);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<long long>(date.year),
                date.month, date.day, static_cast<int>(msOfDay / 3600000), static_cast<int>(msOfDay / 60000 % 60),
                static_cast<int>(msOfDay / 1000 % 60), static_cast<int>(msOfDay % 1000));
  return text;
}

std::optional<std::int64_t> ParseUtc(const std::string &text) {
  // YYYY-MM-DDTHH:MM:SS.mmmZ, every digit where a digit belongs.
  static const char kShape[] = "dddd-dd-ddTdd:dd:dd.dddZ";
  if (text.size() != sizeof kShape - 1) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t n) {
    int value = 0;
    for (std::size_t i = at; i < at + n; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2), ms = number(20, 3);
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const std::int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  if (CivilFromDays(days).day != static_cast<unsigned>(day)) return std::nullopt;  // 31 April and the like
  return days * kMsPerDay + ((hour * 60 + minute) * 60 + second) * 1000LL + ms;
}

std::string UtcDate(std::int64_t utcMs) { return FormatUtc(utcMs).substr(0, 10); }

std::int64_t UtcNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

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

}  // namespace pelk::station
