// SNMPv1 GetRequest building and the bounded walk of a GetResponse, with the
// texts the SNMP run logs. Free of any window or socket code; texts are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace diag {

constexpr std::size_t kSnmpBufferSize = 1024;
constexpr std::size_t kSnmpCommunityLength = 6;
constexpr const char kSnmpDefaultCommunity[] = "public";
constexpr int kSnmpPort = 161;
constexpr int kSnmpObjectCount = 7;

struct SnmpObject {
  std::uint8_t bytes[8];
  int length;
};

// The fixed objects 1.3.6.1.3.120.2.{2,3,4,4.1,4.2,5,5.1}, encoded, in order.
const SnmpObject &SnmpObjectAt(int index);

// Exactly six printable ASCII characters, since the request fixes the
// community's length byte at 6.
bool ValidSnmpCommunity(const std::string &community);

// Fills the buffer with 0x88, then writes the whole request for the encoded
// identifier of oidLength (1..94) bytes. Returns its size, oidLength + 35.
// The request is the SNMP module's GetRequest (snmp/snmp_v1.h); the length
// rule and INTEGER contents of the walk below are its BER (snmp/ber.h).
std::size_t BuildSnmpGetRequest(std::uint8_t (&buffer)[kSnmpBufferSize], const char *community,
                                const std::uint8_t *oid, int oidLength);

// Accepted tags: INTEGER, OCTET STRING, OBJECT IDENTIFIER, SEQUENCE, GetResponse.
bool ValidSnmpTag(std::uint8_t tag);

class SnmpLog {
 public:
  virtual ~SnmpLog() = default;
  virtual void Line(const std::string &text, bool alsoStatusBar) = 0;
};

// Reads one tag and length at *pos, never past the received bytes. Logs the
// field and returns its length, having moved *pos past tag and length octets;
// returns 0 (with its own text) for a tag not accepted, a length form not
// supported, or a field reaching past the received bytes, and for length 0.
int ReadSnmpField(const std::uint8_t *buffer, int received, int *pos, std::uint8_t *tag, SnmpLog &log);

// Reads the next field as ReadSnmpField does.
using SnmpFieldReader = std::function<int(int *pos, std::uint8_t *tag)>;

// Walks the eleven fields of a GetResponse down to its value, logging an
// INTEGER value. 1 when the value was reached, else 0.
int WalkSnmpAnswer(const std::uint8_t *buffer, const SnmpFieldReader &read, SnmpLog &log);
// The same with ReadSnmpField over the received bytes.
int WalkSnmpAnswer(const std::uint8_t *buffer, int received, SnmpLog &log);

// Texts of the run.
std::string SnmpRequestLine(const std::uint8_t *oid, int oidLength);  // "Запрос SNMP 1.3.6..."
std::string SnmpTagErrorText(std::uint8_t tag);
std::string SnmpPortOpenErrorText(int port);
std::string SnmpPortOpenedText(int port);
std::string SnmpDestinationPortText(int port);
std::string SnmpBadCommunityText();
extern const char kSnmpRunStartText[];
extern const char kSnmpNoAnswerText[];

}  // namespace diag
