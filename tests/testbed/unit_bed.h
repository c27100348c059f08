// A production line in namespaces: a station namespace with one interface
// per fixture, and behind each fixture a unit in a namespace of its own, all
// units at the same address. Made for one test, removed in the destructor.
//
//   station ns (the program under test)
//     fix0  198.19.0.1/24 ── veth ── eth0 198.19.0.2  unit ns (fixture 0)
//     fix1  198.19.0.1/24 ── veth ── eth0 198.19.0.2  unit ns (fixture 1)
//   Faults, per fixture:
//     Shared: fix2 is a bridge with two unit ports; two units, one address.
//     Routed: fix3 ── veth ── router ns (proxy ARP, forwarding) ── unit ns;
//             the unit sits on a segment of its own behind the router.
//
// A unit is removed by taking its link down, and arrives with the MAC it was
// given (SetMac before Insert). Its kernel answers ping unless SetPing(false)
// (icmp_echo_ignore_all); SetGratuitousArp sets arp_notify, so the unit
// announces itself when its link comes up. pelk-sim runs in a unit's
// namespace as the device: SimDevice(bed.UnitNs(f), bed.UnitAddr(), opt).
//
// The station namespace and the bed's index come from a NetnsPair (whose
// device namespace the bed leaves alone), so beds and pairs never clash.
#pragma once

#include <string>
#include <vector>

#include "netns_pair.h"

namespace pelk::testbed {

enum class FixtureKind { Direct, Shared, Routed };

class UnitBed {
 public:
  static constexpr const char *kStationAddr = "198.19.0.1";
  static constexpr const char *kUnitAddr = "198.19.0.2";

  // One fixture per entry; units start inserted, ping on, arp_notify off.
  explicit UnitBed(std::vector<FixtureKind> fixtures);
  // n direct fixtures.
  explicit UnitBed(int fixtures) : UnitBed(std::vector<FixtureKind>(static_cast<std::size_t>(fixtures))) {}
  ~UnitBed();
  UnitBed(const UnitBed &) = delete;
  UnitBed &operator=(const UnitBed &) = delete;

  bool Ok() const { return ok_; }
  const std::string &Error() const { return error_; }

  const std::string &StationNs() const { return pair_.HostNs(); }
  std::string UnitAddr() const { return kUnitAddr; }
  int FixtureCount() const { return static_cast<int>(fixtures_.size()); }
  // The fixture's interface in the station namespace ("fix0").
  std::string Interface(int fixture) const;
  int UnitCount(int fixture) const;  // 2 on a Shared fixture, else 1
  const std::string &UnitNs(int fixture, int unit = 0) const;
  // The unit's MAC as "02:..." (lower case), and the router's on a Routed fixture.
  std::string Mac(int fixture, int unit = 0) const;
  std::string RouterMac(int fixture) const;

  // Link up (the unit arrives) or down (it is pulled out).
  bool Insert(int fixture, int unit = 0);
  bool Remove(int fixture, int unit = 0);
  // A new MAC, e.g. "02:00:00:00:01:07"; the unit's link state is kept.
  bool SetMac(int fixture, int unit, const std::string &mac);
  bool SetPing(int fixture, int unit, bool answers);
  bool SetGratuitousArp(int fixture, int unit, bool announces);
  // A sysctl (e.g. "net.ipv4.ping_group_range", "0 0") in the station namespace.
  bool SetStationSysctl(const std::string &key, const std::string &value);

 private:
  struct Unit {
    std::string ns;
    std::string mac;
    bool up = true;
  };
  struct Fixture {
    FixtureKind kind = FixtureKind::Direct;
    std::vector<Unit> units;
    std::string routerNs;
    std::string routerMac;
  };

  bool Create();
  bool AddUnit(int fixture, int unit, const std::string &stationPort, const std::string &peerNs);
  bool AddRouter(int fixture);
  bool RouteThroughRouter(int fixture);
  Unit *Find(int fixture, int unit);
  void Remove();

  NetnsPair pair_;
  std::vector<Fixture> fixtures_;
  std::vector<std::string> namespaces_;  // made by the bed, removed with it
  bool ok_ = false;
  std::string error_;
};

// Writes a sysctl of a namespace ("net.ipv4.conf.eth0.arp_notify", "1").
bool SetSysctlIn(const std::string &ns, const std::string &key, const std::string &value, std::string *error);

}  // namespace pelk::testbed
