/*
 * Tries to open an ARP prober for the target and falls back to ICMP echo, and turns a method or a
 * MAC address into text.
 */
#include "presence.h"

#include <cstdio>

namespace pelk::station {

const char *PresenceMethodName(PresenceMethod method) {
  return method == PresenceMethod::Arp ? "arp" : "icmp";
}

// An ICMP echo reply carries no hardware address.
const char *MacSourceName(PresenceMethod method) { return method == PresenceMethod::Arp ? "arp" : "none"; }

std::string MacText(const MacAddress &mac) {
  // Six pairs and five colons make 17 characters, plus the NUL.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
  return text;
}

// On a fallback *error is filled though the result is good, so test the pointer, not the text.
std::unique_ptr<PresenceProber> OpenPresenceProber(const PresenceTarget &target, std::string *error) {
  std::string arpError;
  std::unique_ptr<PresenceProber> prober = OpenArpProber(target, &arpError);
  if (prober) return prober;
  std::string echoError;
  prober = OpenEchoProber(target, &echoError);
  *error = prober ? "ARP unavailable (" + arpError + "): ICMP echo instead"
                  : "ARP unavailable (" + arpError + "); ICMP echo unavailable (" + echoError + ")";
  return prober;
}

}  // namespace pelk::station
