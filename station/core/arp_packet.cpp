#include "arp_packet.h"

#include <cstring>

namespace pelk::station {

namespace {

constexpr std::uint16_t kHardwareEthernet = 1;
constexpr std::uint16_t kProtocolIPv4 = 0x0800;

void Put16(std::uint8_t *at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value);
}

std::uint16_t Get16(const std::uint8_t *at) { return static_cast<std::uint16_t>(at[0] << 8 | at[1]); }

}  // namespace

std::array<std::uint8_t, kArpMessageSize> BuildArp(const ArpMessage &message) {
  std::array<std::uint8_t, kArpMessageSize> bytes{};
  Put16(&bytes[0], kHardwareEthernet);
  Put16(&bytes[2], kProtocolIPv4);
  bytes[4] = 6;
  bytes[5] = 4;
  Put16(&bytes[6], message.operation);
  std::memcpy(&bytes[8], message.senderMac.data(), 6);
  std::memcpy(&bytes[14], &message.senderAddr, 4);
  std::memcpy(&bytes[18], message.targetMac.data(), 6);
  std::memcpy(&bytes[24], &message.targetAddr, 4);
  return bytes;
}

bool ParseArp(const std::uint8_t *bytes, std::size_t length, ArpMessage *message) {
  if (length < kArpMessageSize || Get16(bytes) != kHardwareEthernet || Get16(bytes + 2) != kProtocolIPv4 ||
      bytes[4] != 6 || bytes[5] != 4)
    return false;
  message->operation = Get16(bytes + 6);
  if (message->operation != kArpRequest && message->operation != kArpReply) return false;
  std::memcpy(message->senderMac.data(), bytes + 8, 6);
  std::memcpy(&message->senderAddr, bytes + 14, 4);
  std::memcpy(message->targetMac.data(), bytes + 18, 6);
  std::memcpy(&message->targetAddr, bytes + 24, 4);
  return true;
}

bool ArpAnswer(const ArpMessage &heard, std::uint32_t addr, const MacAddress &ourMac, PresenceAnswer *answer) {
  if (heard.senderAddr != addr || heard.senderMac == ourMac || heard.senderMac == MacAddress{}) return false;
  answer->method = PresenceMethod::Arp;
  answer->hasMac = true;
  answer->mac = heard.senderMac;
  answer->from = heard.senderAddr;
  answer->unsolicited = !(heard.operation == kArpReply && heard.targetMac == ourMac);
  return true;
}

}  // namespace pelk::station
