// Is a unit in the slot's fixture, and which one: a thin I/O layer that
// sends presence requests for the slot's address on the slot's interface and
// hands back what answered. What the answers mean (debounce, a new unit, a
// duplicate address) is the slot machine's business, not the prober's.
//
// Methods, best first:
//   arp   our own ARP request, and the replies with their sender MAC: the MAC
//         comes from a fresh reply, never from the system's cache. Linux: a
//         packet socket (needs cap_net_raw). Windows: ResolveIpNetEntry2 on
//         the interface (no administrator).
//   icmp  an ICMP echo through the diagnostics' socket (Linux's unprivileged
//         echo socket where ping_group_range allows it): no MAC.
//   query the boot-loader's 'Q' on port 3000, from a port of our own on the
//         slot's interface: no MAC, and only a unit in its boot-loader
//         answers. Opens wherever UDP does, so it is the last resort.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pelk/readiness.h"

namespace pelk::station {

enum class PresenceMethod { Arp, IcmpEcho, BootloaderQuery };

// "arp" / "icmp" / "query", as logged.
const char *PresenceMethodName(PresenceMethod method);
// The record's mac_source: "arp" when the method gives a MAC, else "none".
const char *MacSourceName(PresenceMethod method);

using MacAddress = std::array<std::uint8_t, 6>;
// "02:00:00:00:01:00", lower case.
std::string MacText(const MacAddress &mac);

struct PresenceAnswer {
  PresenceMethod method = PresenceMethod::Arp;
  bool hasMac = false;  // arp only
  MacAddress mac{};
  std::uint32_t from = 0;  // the answering IPv4 address, network byte order
  // An ARP from the address that was not a reply to us: a gratuitous
  // announcement when a unit's link comes up, or the unit asking for someone.
  // Fresh all the same: it left the unit just now.
  bool unsolicited = false;
};

class PresenceProber {
 public:
  virtual ~PresenceProber() = default;
  virtual PresenceMethod Method() const = 0;
  // Sends one request for the address. False when the system refused it
  // (the interface went away, say); the next Probe may work again.
  virtual bool Probe() = 0;
  // What the readiness wait watches; kNoSocket when the prober cannot be
  // waited on (then poll TakeAnswer after each wait).
  virtual NativeSocket Handle() const = 0;
  // Never waits. The next answer from the address, or false when none is
  // queued. Whatever else arrives (other addresses, our own requests, junk)
  // is read and dropped.
  virtual bool TakeAnswer(PresenceAnswer *answer) = 0;
};

struct PresenceTarget {
  std::string interfaceName;  // the slot's interface ("fix0"); ICMP echo only: empty, the routes choose
  std::uint32_t addr = 0;     // the unit's address, network byte order
};

// ARP where this process may use it, else ICMP echo, else 'Q'; null with
// *error when none opens. *error also says why the better methods were
// passed over, when they were.
std::unique_ptr<PresenceProber> OpenPresenceProber(const PresenceTarget &target, std::string *error);
// One method only (the platform's ARP; ICMP echo through the diagnostics;
// 'Q' to bootPort).
std::unique_ptr<PresenceProber> OpenArpProber(const PresenceTarget &target, std::string *error);
std::unique_ptr<PresenceProber> OpenEchoProber(const PresenceTarget &target, std::string *error);
// ARP for many addresses on one interface at once (pelk inventory): on
// Linux one packet socket for all of them (opening and closing one costs
// the kernel about 20 ms, too much per address), on Windows a resolution
// per address. Answers come with their sender in PresenceAnswer::from.
class ArpLookout {
 public:
  virtual ~ArpLookout() = default;
  // One request for addr. False when the system refused it.
  virtual bool Probe(std::uint32_t addr) = 0;
  // Done with addr: what was opened for it alone may go.
  virtual void Forget(std::uint32_t addr) = 0;
  virtual void AppendHandles(std::vector<NativeSocket> *handles) const = 0;
  // Never waits. The next fresh answer from any address but ours.
  virtual bool TakeAnswer(PresenceAnswer *answer) = 0;
};
std::unique_ptr<ArpLookout> OpenArpLookout(const std::string &interfaceName, std::string *error);

std::unique_ptr<PresenceProber> OpenQueryProber(const PresenceTarget &target, std::string *error,
                                                std::uint16_t bootPort = 3000);

}  // namespace pelk::station
