#include "pelk/network_interface.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// After winsock2.h and windows.h, which it builds on.
#include <iphlpapi.h>

#include <cerrno>
#include <vector>

#include "pelk/win/windows_text.h"

namespace pelk {

namespace {

#ifndef IP_UNICAST_IF
// Missing from some MinGW-w64 headers; the value is Windows' own.
#define IP_UNICAST_IF 31
#endif

// The IPv4 adapters; false when the system will not list them.
bool Adapters(std::vector<unsigned char> *buffer) {
  ULONG size = 16 * 1024;
  ULONG status = ERROR_BUFFER_OVERFLOW;
  // The table may grow between the size query and the fetch.
  for (int tries = 0; tries < 3 && status == ERROR_BUFFER_OVERFLOW; ++tries) {
    buffer->assign(size, 0);
    status = GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                  nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer->data()), &size);
  }
  return status == NO_ERROR;
}

}  // namespace

bool FindNetworkInterface(const std::string &name, NetworkInterface *found) {
  std::vector<unsigned char> buffer;
  if (!Adapters(&buffer) || name.empty()) return false;
  // A name that is not UTF-8 can still be an adapter's GUID name, never a friendly one.
  std::wstring wide;
  const bool wideOk = WideFromUtf8(name, &wide);
  for (auto *a = reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()); a != nullptr; a = a->Next) {
    const bool byFriendlyName = wideOk && a->FriendlyName != nullptr && wide == a->FriendlyName;
    const bool byGuidName = a->AdapterName != nullptr && name == a->AdapterName;
    if (!byFriendlyName && !byGuidName) continue;
    found->index = a->IfIndex;
    found->addr = 0;
    for (auto *u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      if (u->Address.lpSockaddr != nullptr && u->Address.lpSockaddr->sa_family == AF_INET) {
        found->addr = reinterpret_cast<const sockaddr_in *>(u->Address.lpSockaddr)->sin_addr.s_addr;
        break;
      }
    }
    return true;
  }
  return false;
}

bool TieSocketToInterface(NativeSocket socket, const std::string &name, int *error) {
  NetworkInterface where;
  if (!FindNetworkInterface(name, &where)) {
    *error = ENODEV;
    return false;
  }
  // The option takes the index in network byte order for IPv4.
  const DWORD index = htonl(where.index);
  if (::setsockopt(static_cast<SOCKET>(socket), IPPROTO_IP, IP_UNICAST_IF, reinterpret_cast<const char *>(&index),
                   sizeof index) != 0) {
    *error = WSAGetLastError();
    return false;
  }
  return true;
}

bool InterfaceOnSegment(std::uint32_t addr, std::string *name) {
  std::vector<unsigned char> buffer;
  if (!Adapters(&buffer)) return false;
  const std::uint32_t wanted = ntohl(addr);
  for (auto *a = reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()); a != nullptr; a = a->Next) {
    if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK || a->IfType == IF_TYPE_PPP ||
        a->AdapterName == nullptr)
      continue;
    for (auto *u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      if (u->Address.lpSockaddr == nullptr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
      const unsigned prefix = u->OnLinkPrefixLength;
      if (prefix == 0 || prefix >= 32) continue;
      const std::uint32_t own = ntohl(reinterpret_cast<const sockaddr_in *>(u->Address.lpSockaddr)->sin_addr.s_addr);
      const std::uint32_t mask = 0xFFFFFFFFu << (32 - prefix);
      if (own == wanted || (own & mask) != (wanted & mask)) continue;
      *name = a->AdapterName;  // the GUID name, which FindNetworkInterface takes
      return true;
    }
  }
  return false;
}

}  // namespace pelk
