/*
 * Picks a slot's presence prober by trying one opener after another, gathering each failure's
 * reason into a single message, and turns methods and MACs into text.
 */
#include "presence.h"

#include <cstdio>

namespace pelk::station {

const char *PresenceMethodName(PresenceMethod method) {
  switch (method) {
    case PresenceMethod::Arp: return "arp";
    case PresenceMethod::IcmpEcho: return "icmp";
    case PresenceMethod::BootloaderQuery: return "query";
  }
  // Reached only by a value outside the enum.
  return "?";
}

const char *MacSourceName(PresenceMethod method) { return method == PresenceMethod::Arp ? "arp" : "none"; }

std::string MacText(const MacAddress &mac) {
  // Six hex pairs, five colons and the terminating null: 12 + 5 + 1 = 18.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
  return text;
}

std::unique_ptr<PresenceProber> OpenPresenceProber(const PresenceTarget &target, std::string *error) {
  std::string arpError;
  std::unique_ptr<PresenceProber> prober = OpenArpProber(target, &arpError);
  // Leaves *error untouched, so earlier text in it stays.
  if (prober) return prober;
  *error = "ARP unavailable (" + arpError + ")";
  std::string echoError;
  prober = OpenEchoProber(target, &echoError);
  if (prober) {
    *error += ": ICMP echo instead";
    // *error is filled though a prober opened: only the pointer tells success from failure.
    return prober;
  }
  *error += "; ICMP echo unavailable (" + echoError + ")";
  std::string queryError;
  prober = OpenQueryProber(target, &queryError);
  *error += prober ? ": 'Q' instead" : "; 'Q' unavailable (" + queryError + ")";
  return prober;
}

}  // namespace pelk::station
