// The ARP message for IPv4 over Ethernet (RFC 826): 28 bytes, without the
// Ethernet header (a packet socket of type SOCK_DGRAM adds and strips it).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "presence.h"

namespace pelk::station {

constexpr std::size_t kArpMessageSize = 28;
constexpr std::uint16_t kArpRequest = 1;
constexpr std::uint16_t kArpReply = 2;

struct ArpMessage {
  std::uint16_t operation = kArpRequest;
  MacAddress senderMac{};
  std::uint32_t senderAddr = 0;  // network byte order
  MacAddress targetMac{};
  std::uint32_t targetAddr = 0;  // network byte order
};

std::array<std::uint8_t, kArpMessageSize> BuildArp(const ArpMessage &message);
// False for anything but an Ethernet/IPv4 request or reply of full length.
bool ParseArp(const std::uint8_t *bytes, std::size_t length, ArpMessage *message);

// What an ARP heard on the slot's interface says about the unit at addr:
// an answer when its sender is addr and not us (ourMac), else false.
bool ArpAnswer(const ArpMessage &heard, std::uint32_t addr, const MacAddress &ourMac, PresenceAnswer *answer);

}  // namespace pelk::station
