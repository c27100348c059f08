#include "diag/snmp_message.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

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

constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kInteger = 0x02;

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
  const auto n = static_cast<std::uint8_t>(oidLength);
  const std::uint8_t head[] = {0x30, static_cast<std::uint8_t>(n + 33), 0x02, 0x01, 0x00, 0x04, 0x06};
  const std::uint8_t pdu[] = {0xA0, static_cast<std::uint8_t>(n + 20),
                              0x02, 0x04, 0xF7, 0xAB, 0x53, 0x48,  // request-id -139766968
                              0x02, 0x01, 0x00, 0x02, 0x01, 0x00,
                              0x30, static_cast<std::uint8_t>(n + 6),
                              0x30, static_cast<std::uint8_t>(n + 4),
                              0x06, n};
  std::uint8_t *at = buffer;
  std::memcpy(at, head, sizeof head);
  at += sizeof head;
  std::memcpy(at, community, kSnmpCommunityLength);
  at += kSnmpCommunityLength;
  std::memcpy(at, pdu, sizeof pdu);
  at += sizeof pdu;
  std::memcpy(at, oid, n);
  at += n;
  *at++ = 0x05;  // value: NULL
  *at++ = 0x00;
  return static_cast<std::size_t>(at - buffer);
}

bool ValidSnmpTag(std::uint8_t tag) {
  return tag == 0x02 || tag == 0x04 || tag == 0x06 || tag == 0x30 || tag == 0xA2;
}

SnmpLengthStatus DecodeSnmpLength(const std::uint8_t *p, std::size_t avail, std::int32_t *length,
                                  int *octets) {
  if (avail < 1) return SnmpLengthStatus::PastEnd;
  if (p[0] < 0x80) {
    *length = p[0];
    *octets = 1;
    return SnmpLengthStatus::Ok;
  }
  const int k = p[0] & 0x7F;
  if (p[0] == 0xFF || k > 4) return SnmpLengthStatus::Unsupported;
  if (static_cast<std::size_t>(k) + 1 > avail) return SnmpLengthStatus::PastEnd;
  std::uint32_t value = 0;
  for (int i = 1; i <= k; ++i) value = (value << 8) | p[i];
  *length = static_cast<std::int32_t>(value);
  *octets = 1 + k;
  return SnmpLengthStatus::Ok;
}

std::int32_t DecodeSnmpInteger(const std::uint8_t *content, int length) {
  if (length <= 0) return 0;
  auto value = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(content[0])));
  for (int i = 1; i < length; ++i) value = (value << 8) + content[i];
  return static_cast<std::int32_t>(value);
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
  std::int32_t length = 0;
  int octets = 0;
  switch (DecodeSnmpLength(buffer + *pos, static_cast<std::size_t>(received - *pos), &length, &octets)) {
    case SnmpLengthStatus::Ok:
      break;
    case SnmpLengthStatus::Unsupported:
      log.Line(Format("Неподдерживаемая длина поля SNMP 0x%02X\n", buffer[*pos]), true);
      return 0;
    case SnmpLengthStatus::PastEnd:
      AnswerTooShort(log);
      return 0;
  }
  log.Line(Format("Тип 0x%02X Размер данных %u +%u\n", *tag, static_cast<unsigned>(length),
                  static_cast<unsigned>(octets)),
           false);
  *pos += octets;
  if (length < 0 || length > received - *pos) {
    AnswerTooShort(log);
    return 0;
  }
  return length;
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
      log.Line(Format("Значение %d\n", DecodeSnmpInteger(buffer + pos, length)), false);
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
