#include "diag/snmp_message.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "snmp/snmp_v1.h"

namespace diag {

const char kSnmpRunStartText[] = "Выполнение запросов SNMP\n";
const char kSnmpNoAnswerText[] = "Нет ответа\n";

namespace {

const SnmpObject kObjects[kSnmpObjectCount] = {
    {{0x2B, 0x06, 0x01, 0x03, 0x78, 0x02, 0x02}, 7},
    {{0x2B, 0x06, 0x01, 0x03, 0x78, 0x02, 0x03}, 7},
    {{0x2B, 0x06, 0x01, 0x03, 0x78, 0x02, 0x04}, 7},
    {{0x2B, 0x06, 0x01, 0x03, 0x78, 0x02, 0x04, 0x01}, 8},
    {{0x2B, 0x06, 0x01, 0x03, 0x78, 0x02, 0x04, 0x02}, 8},
    {{0x2B, 0x06, 0x01, 0x03, 0x78, 0x02, 0x05}, 7},
    {{0x2B, 0x06, 0x01, 0x03, 0x78, 0x02, 0x05, 0x01}, 8},
};

// What the walk does with each field after reading its tag and length.
enum class Step { Inside, Skip, Value };
const Step kWalk[11] = {Step::Inside, Step::Skip, Step::Skip, Step::Inside, Step::Skip, Step::Skip,
                        Step::Skip,   Step::Inside, Step::Inside, Step::Skip, Step::Value};

constexpr std::uint8_t kSequence = pelk::snmp::kSequence;
constexpr std::uint8_t kInteger = pelk::snmp::kInteger;
constexpr std::int32_t kRequestId = -139766968;  // F7 AB 53 48

void AnswerTooShort(SnmpLog &log) { log.Line("Ответ SNMP короче заявленной длины поля\n", true); }

__attribute__((format(printf, 1, 2))) std::string Format(const char *format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

}  // namespace

const SnmpObject &SnmpObjectAt(int index) { return kObjects[index]; }

bool ValidSnmpCommunity(const std::string &community) {
  if (community.size() != kSnmpCommunityLength) return false;
  for (char c : community)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

std::size_t BuildSnmpGetRequest(std::uint8_t (&buffer)[kSnmpBufferSize], const char *community,
                                const std::uint8_t *oid, int oidLength) {
  std::memset(buffer, 0x88, sizeof buffer);
  const pelk::snmp::Bytes request = pelk::snmp::EncodeGetRequest(
      std::string(community, kSnmpCommunityLength), kRequestId,
      {pelk::snmp::Bytes(oid, oid + static_cast<std::size_t>(oidLength))});
  std::memcpy(buffer, request.data(), request.size());
  return request.size();
}

bool ValidSnmpTag(std::uint8_t tag) {
  return tag == 0x02 || tag == 0x04 || tag == 0x06 || tag == 0x30 || tag == 0xA2;
}

int ReadSnmpField(const std::uint8_t *buffer, int received, int *pos, std::uint8_t *tag, SnmpLog &log) {
  if (*pos < 0 || *pos >= received) {
    AnswerTooShort(log);
    return 0;
  }
  *tag = buffer[(*pos)++];
  if (!ValidSnmpTag(*tag)) {
    log.Line(SnmpTagErrorText(*tag), true);
    return 0;
  }
  std::uint32_t length = 0;
  int octets = 0;
  switch (pelk::snmp::DecodeLength(buffer + *pos, static_cast<std::size_t>(received - *pos), &length, &octets)) {
    case pelk::snmp::LengthStatus::Ok:
      break;
    case pelk::snmp::LengthStatus::Unsupported:
      log.Line(Format("Неподдерживаемая длина поля SNMP 0x%02X\n", buffer[*pos]), true);
      return 0;
    case pelk::snmp::LengthStatus::PastEnd:
      AnswerTooShort(log);
      return 0;
  }
  log.Line(Format("Тип 0x%02X Размер данных %u +%u\n", *tag, static_cast<unsigned>(length),
                  static_cast<unsigned>(octets)),
           false);
  *pos += octets;
  if (length > static_cast<std::uint32_t>(received - *pos)) {
    AnswerTooShort(log);
    return 0;
  }
  return static_cast<int>(length);
}

int WalkSnmpAnswer(const std::uint8_t *buffer, int received, SnmpLog &log) {
  return WalkSnmpAnswer(
      buffer, [&](int *pos, std::uint8_t *tag) { return ReadSnmpField(buffer, received, pos, tag, log); }, log);
}

int WalkSnmpAnswer(const std::uint8_t *buffer, const SnmpFieldReader &read, SnmpLog &log) {
  int pos = 0;
  for (int field = 0; field < 11; ++field) {
    std::uint8_t tag = 0;
    const int length = read(&pos, &tag);
    if (length == 0) return 0;
    if (field == 0 && tag != kSequence) return 0;
    if (kWalk[field] == Step::Inside) continue;
    if (kWalk[field] == Step::Value && tag == kInteger)
      log.Line(Format("Значение %d\n", pelk::snmp::DecodeInteger(buffer + pos, static_cast<std::size_t>(length))), false);
    pos += length;
  }
  return 1;
}

std::string SnmpRequestLine(const std::uint8_t *oid, int oidLength) {
  std::string line = "Запрос SNMP 1.3";
  for (int i = 1; i < oidLength; ++i) line += Format(".%u", static_cast<unsigned>(oid[i]));
  return line + "\n";
}

std::string SnmpTagErrorText(std::uint8_t tag) { return Format("Ошибка типа данных SNMP 0x%02X\n", tag); }
std::string SnmpPortOpenErrorText(int port) { return Format("Ошибка открытия порта %i\n", port); }
std::string SnmpPortOpenedText(int port) { return Format("Порт %i открыт\n", port); }
std::string SnmpDestinationPortText(int port) { return Format("Порт назначения %d\n", port); }

std::string SnmpBadCommunityText() {
  return Format("Сообщество SNMP в настройках должно состоять из шести символов ASCII; используется \"%s\"\n",
                kSnmpDefaultCommunity);
}

}  // namespace diag
