/*
 * Looks up a network interface by name and ties sockets to one. The lookup gives the index and the
 * first IPv4 address, left in network byte order.
 */
#include "pelk/network_interface.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace pelk {

bool FindNetworkInterface(const std::string &name, NetworkInterface *found) {
  // IFNAMSIZ counts the closing null, so a name of that length cannot fit.
  if (name.empty() || name.size() >= IFNAMSIZ) return false;
  const unsigned index = if_nametoindex(name.c_str());
  if (index == 0) return false;
  found->index = index;
  found->addr = 0;
  ifaddrs *list = nullptr;
  // The interface exists even when its addresses cannot be listed, so this still succeeds, with
  // addr 0 as for one without IPv4.
  if (getifaddrs(&list) != 0) return true;
  for (const ifaddrs *a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET && name == a->ifa_name) {
      found->addr = reinterpret_cast<const sockaddr_in *>(a->ifa_addr)->sin_addr.s_addr;
      break;
    }
  }
  freeifaddrs(list);
  return true;
}

// Unprivileged since Linux 5.7 for a socket not yet tied elsewhere.
bool TieSocketToInterface(NativeSocket socket, const std::string &name, int *error) {
  if (name.empty() || name.size() >= IFNAMSIZ) {
    *error = ENODEV;
    return false;
  }
  if (::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_BINDTODEVICE, name.c_str(),
                   static_cast<socklen_t>(name.size())) != 0) {
    *error = errno;
    return false;
  }
  return true;
}

}  // namespace pelk
