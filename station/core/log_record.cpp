#include "log_record.h"

#include <chrono>
#include <cstdio>

namespace pelk::station {

namespace {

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

std::optional<UnitResult> UnitResultNamed(const std::string &name) {
  for (UnitResult result : {UnitResult::Pass, UnitResult::Fail, UnitResult::Skipped, UnitResult::Aborted}) {
    if (name == UnitResultName(result)) return result;
  }
  return std::nullopt;
}

const char *AckSourceName(AckSource source) {
  switch (source) {
    case AckSource::Window:
      return "window";
    case AckSource::AckFile:
      return "ack_file";
    case AckSource::Keyboard:
      break;
  }
  return "keyboard";
}

UnitRecord CrashedUnit(const UnitStart &start) {
  UnitRecord record;
  record.unit = start.unit;
  record.run = start.run;
  record.result = UnitResult::Fail;
  record.step = "crash";
  record.error = "the station stopped during this attempt; found at its next start";
  record.attempt = start.attempt;
  record.finalAttempt = true;
  record.startSeq = start.seq;
  // How long it ran is not known: no time passes on the record.
  record.startedUtcMs = record.finishedUtcMs = start.timeUtcMs;
  return record;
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

}  // namespace pelk::station
