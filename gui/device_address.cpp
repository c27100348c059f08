/*
 * Turns a host name or dotted address into the first IPv4 address found, in network byte order,
 * with 0 for every failure.
 */
#include "device_address.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

std::uint32_t ResolveDeviceAddress(const std::string &text) {
  if (text.empty()) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from repeating an address for each type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo *found = nullptr;
  if (getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return 0;
  std::uint32_t address = 0;
  for (const addrinfo *entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
      address = reinterpret_cast<const sockaddr_in *>(entry->ai_addr)->sin_addr.s_addr;
      break;
    }
  }
  freeaddrinfo(found);
  return address;
}
