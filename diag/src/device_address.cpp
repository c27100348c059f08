#include "diag/device_address.h"

#include "diag/platform.h"
#include "pelk/ipv4_address.h"
#include "socket_headers.h"

namespace {

// Looks the text up; with numericOnly set, only numeric forms are accepted.
bool Lookup(const std::string &text, bool numericOnly, std::uint32_t *address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = numericOnly ? AI_NUMERICHOST : 0;
  // Winsock answers a lookup only while its library is started.
  struct SocketLibrary {
    SocketLibrary() { diag::Platform().SocketLibraryStart(); }
    ~SocketLibrary() { diag::Platform().SocketLibraryStop(); }
  } started;
  addrinfo *found = nullptr;
  if (getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  bool ok = false;
  for (const addrinfo *entry = found; entry != nullptr && !ok; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
      *address = reinterpret_cast<const sockaddr_in *>(entry->ai_addr)->sin_addr.s_addr;
      ok = true;
    }
  }
  freeaddrinfo(found);
  return ok;
}

}  // namespace

std::uint32_t ResolveDeviceAddress(const std::string &text) {
  if (text.empty()) return 0;
  std::uint32_t address = 0;
  if (pelk::ParseDottedQuad(text.c_str(), &address)) return address;
  // Short and other numeric forms ("192.168.15" reads as 192.168.0.15) would
  // name another device than the one meant: a number must be a dotted quad.
  if (Lookup(text, true, &address)) return 0;
  return Lookup(text, false, &address) ? address : 0;
}
