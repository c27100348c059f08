// Network interfaces by name, and tying a socket to one: a station's slot
// speaks to its unit through its fixture's interface only.
#pragma once

#include <cstdint>
#include <string>

#include "pelk/readiness.h"

namespace pelk {

struct NetworkInterface {
  std::uint32_t index = 0;
  std::uint32_t addr = 0;  // its first IPv4 address, network byte order; 0 if none
};

// By name: "eth1" on Linux; on Windows the adapter's friendly name
// ("Ethernet 2") or its GUID name. False when there is no such interface.
bool FindNetworkInterface(const std::string &name, NetworkInterface *found);

// Ties an open socket to the named interface, before it is bound: on Linux
// SO_BINDTODEVICE (sends and receives through it only), on Windows
// IP_UNICAST_IF (sends through it; receiving is the bind's business). False
// with *error (an errno value; ENODEV for an unknown name) when refused.
bool TieSocketToInterface(NativeSocket socket, const std::string &name, int *error);

// The interface whose own IPv4 subnet holds addr (network byte order): the
// host sits on that device's segment, so an ARP request reaches it. *name is
// a name FindNetworkInterface takes. False when no such interface is up (the
// device is behind a router), and for loopback and point-to-point links.
bool InterfaceOnSegment(std::uint32_t addr, std::string *name);

}  // namespace pelk
