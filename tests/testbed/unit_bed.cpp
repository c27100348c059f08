/*
 * Builds the namespaces, veth links, bridges and proxy-ARP routers of a test line by running ip
 * and sysctl, and changes a unit's link, MAC or kernel settings while a test runs. The constructor
 * records the fixtures and, if the pair came up, calls Create, which works through them in order
 * and stops at the first failing command, leaving its text in error_. Each namespace name goes
 * into namespaces_ as soon as the namespace exists, so Remove() can also clear a half-built bed.
 */
#include "unit_bed.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "process.h"

namespace pelk::testbed {

namespace {

// Runs ip with args for at most 10 s; true only when it exited with status 0. A null error drops
// the message, as clean-up does, where a failure must not stop the rest.
bool Ip(std::vector<std::string> args, std::string *error) {
  args.insert(args.begin(), "ip");
  Process ip(args);
  const ProcessResult r = ip.Run(10000);
  if (r.exited && r.exitStatus == 0) return true;
  if (error != nullptr) {
    std::string command;
    for (const std::string &a : args) command += a + " ";
    *error = command + "failed: " + (r.started ? r.Describe() : ip.Error());
  }
  return false;
}

// Names of the bed's namespaces: pelk<pid><u|r><index>f<fixture>[u<unit>].
std::string NamePrefix(int index, char role) {
  // For pid 1234, index 7 and role 'u' this is "pelk1234u7f"; Create adds the fixture and unit, as
  // in "pelk1234u7f0u1".
  return "pelk" + std::to_string(getpid()) + role + std::to_string(index) + "f";
}

// Skips a run of digits from at; false when there is none.
bool SkipDigits(const std::string &name, std::size_t *at) {
  const std::size_t start = *at;
  while (*at < name.size() && name[*at] >= '0' && name[*at] <= '9') ++*at;
  return *at > start;
}

// pelk<digits><u|r><index>f<digits>[u<digits>], as NamePrefix makes them.
bool BedNamespaceOf(const std::string &name, int index) {
  std::size_t at = 4;
  // The digits after "pelk" are skipped without being compared, because a leftover carries the pid
  // of the process that made it.
  if (name.compare(0, 4, "pelk") != 0 || !SkipDigits(name, &at) || at >= name.size() ||
      (name[at] != 'u' && name[at] != 'r'))
    return false;
  // The closing 'f' keeps index 1 from matching a name of index 12: "1f" against "12".
  const std::string rest = std::to_string(index) + "f";
  // at is below size() here, so after the increment it is at most size(), a position compare
  // accepts without throwing.
  if (name.compare(++at, rest.size(), rest) != 0) return false;
  at += rest.size();
  if (!SkipDigits(name, &at)) return false;
  // A router name ends after the fixture digits; a unit name goes on. In "pelk1234u7f0u1" at is 12
  // on the second 'u', is moved to 13, and ends at 14, the length of the name.
  return at == name.size() || (name[at] == 'u' && SkipDigits(name, &++at) && at == name.size());
}

// Namespaces of index n left by a crashed run; we hold n, so none is live.
void RemoveStale(int index) {
  DIR *dir = opendir("/run/netns");
  // Without this directory there are no named namespaces to remove.
  if (dir == nullptr) return;
  // Names are gathered first and deleted after closedir, since each deletion changes the directory
  // being read.
  std::vector<std::string> stale;
  while (dirent *e = readdir(dir))
    if (BedNamespaceOf(e->d_name, index)) stale.emplace_back(e->d_name);
  closedir(dir);
  for (const std::string &ns : stale) Ip({"netns", "del", ns}, nullptr);
}

std::string MacText(int a, int b, int c) {
  // 17 characters and the terminating zero; the masks keep every part to two digits. The leading
  // 02 marks a locally administered unicast address. MacText(0, 2, 1) gives "02:00:00:00:02:01".
  char text[18];
  std::snprintf(text, sizeof text, "02:%02x:00:00:%02x:%02x", a & 0xFF, b & 0xFF, c & 0xFF);
  return text;
}

}  // namespace

bool SetSysctlIn(const std::string &ns, const std::string &key, const std::string &value, std::string *error) {
  Process sysctl({"sysctl", "-q", "-w", key + "=" + value}, {ns, "", {}});
  const ProcessResult r = sysctl.Run(10000);
  if (r.exited && r.exitStatus == 0) return true;
  if (error != nullptr) *error = "sysctl " + key + "=" + value + " in " + ns + " failed: " + r.Describe();
  return false;
}

UnitBed::UnitBed(std::vector<FixtureKind> kinds) {
  // The fixtures are recorded even if the pair failed, so FixtureCount() holds either way; their
  // units are added by Create.
  for (FixtureKind kind : kinds) {
    Fixture fixture;
    fixture.kind = kind;
    fixtures_.push_back(fixture);
  }
  if (!pair_.Ok()) {
    error_ = pair_.Error();
    return;
  }
  ok_ = Create();
}

// This body runs before pair_ is destroyed, so the bed's namespaces go while its index is still
// held.
UnitBed::~UnitBed() { Remove(); }

std::string UnitBed::Interface(int fixture) const { return "fix" + std::to_string(fixture); }

int UnitBed::UnitCount(int fixture) const {
  // at() throws std::out_of_range on a bad index, also a negative one, which the cast turns into a
  // huge value. The other read accessors do the same, while Find reports through error_.
  return static_cast<int>(fixtures_.at(static_cast<std::size_t>(fixture)).units.size());
}

const std::string &UnitBed::UnitNs(int fixture, int unit) const {
  return fixtures_.at(static_cast<std::size_t>(fixture)).units.at(static_cast<std::size_t>(unit)).ns;
}

std::string UnitBed::Mac(int fixture, int unit) const {
  return fixtures_.at(static_cast<std::size_t>(fixture)).units.at(static_cast<std::size_t>(unit)).mac;
}

std::string UnitBed::RouterMac(int fixture) const {
  return fixtures_.at(static_cast<std::size_t>(fixture)).routerMac;
}

UnitBed::Unit *UnitBed::Find(int fixture, int unit) {
  // The fixture is checked before UnitCount(fixture) is called, as that would throw on a bad one.
  if (fixture < 0 || fixture >= FixtureCount() || unit < 0 || unit >= UnitCount(fixture)) {
    error_ = "no unit " + std::to_string(unit) + " on fixture " + std::to_string(fixture);
    return nullptr;
  }
  return &fixtures_[static_cast<std::size_t>(fixture)].units[static_cast<std::size_t>(unit)];
}

bool UnitBed::Create() {
  RemoveStale(pair_.Index());
  const std::string &station = StationNs();
  for (int f = 0; f < FixtureCount(); ++f) {
    Fixture &fixture = fixtures_[static_cast<std::size_t>(f)];
    const std::string port = Interface(f);
    const int units = fixture.kind == FixtureKind::Shared ? 2 : 1;
    // The units are listed before any link is made, because AddUnit looks its unit up by index.
    for (int u = 0; u < units; ++u) {
      Unit unit;
      unit.ns = NamePrefix(pair_.Index(), 'u') + std::to_string(f) + "u" + std::to_string(u);
      unit.mac = MacText(0, f, u);
      fixture.units.push_back(unit);
    }
    // Spanning tree off and a zero forward delay let a bridge port pass frames as soon as it is
    // up. The bridge takes the name in port, so the station's address below lands on it and not on
    // its members, which are fix2p0 and fix2p1 for fixture 2.
    if (fixture.kind == FixtureKind::Shared) {
      // A segment of its own: a bridge in the station, one port per unit.
      if (!Ip({"-n", station, "link", "add", port, "type", "bridge", "stp_state", "0", "forward_delay", "0"},
              &error_))
        return false;
      for (int u = 0; u < units; ++u) {
        const std::string member = port + "p" + std::to_string(u);
        if (!AddUnit(f, u, member, station) ||
            !Ip({"-n", station, "link", "set", member, "master", port, "up"}, &error_))
          return false;
      }
    } else if (fixture.kind == FixtureKind::Routed) {
      // The order is fixed: AddRouter makes the namespace that AddUnit puts "r-unit" into, and
      // RouteThroughRouter needs that interface to exist.
      if (!AddRouter(f) || !AddUnit(f, 0, "r-unit", fixture.routerNs) || !RouteThroughRouter(f)) return false;
    } else if (!AddUnit(f, 0, port, station)) {
      return false;
    }
    // Each fixture's interface gets the same address and /24, so a unit's address alone does not
    // tell which fixture is meant.
    if (!Ip({"-n", station, "addr", "add", std::string(kStationAddr) + "/24", "dev", port}, &error_) ||
        !Ip({"-n", station, "link", "set", port, "up"}, &error_))
      return false;
  }
  return true;
}

// The unit's namespace, its eth0 joined to stationPort in peerNs, its
// address and MAC, the link up.
bool UnitBed::AddUnit(int fixture, int unit, const std::string &stationPort, const std::string &peerNs) {
  Unit &u = fixtures_[static_cast<std::size_t>(fixture)].units[static_cast<std::size_t>(unit)];
  if (!Ip({"netns", "add", u.ns}, &error_)) return false;
  // Recorded before the links are made, so a failure further on still leaves the namespace to be
  // deleted.
  namespaces_.push_back(u.ns);
  // Both veth ends are created straight in their namespaces, so the many eth0 names never meet in
  // one. The MAC is set before the link comes up, so the unit's first frames already carry it.
  return Ip({"link", "add", stationPort, "netns", peerNs, "type", "veth", "peer", "name", "eth0", "netns", u.ns},
            &error_) &&
         Ip({"-n", u.ns, "link", "set", "eth0", "address", u.mac}, &error_) &&
         Ip({"-n", u.ns, "addr", "add", std::string(kUnitAddr) + "/24", "dev", "eth0"}, &error_) &&
         Ip({"-n", u.ns, "link", "set", "lo", "up"}, &error_) &&
         Ip({"-n", u.ns, "link", "set", "eth0", "up"}, &error_) &&
         Ip({"-n", peerNs, "link", "set", stationPort, "up"}, &error_);
}

// A router between the fixture and the unit's own segment that answers ARP
// on each side for the address behind the other (proxy ARP), at once.
bool UnitBed::AddRouter(int fixture) {
  Fixture &f = fixtures_[static_cast<std::size_t>(fixture)];
  f.routerNs = NamePrefix(pair_.Index(), 'r') + std::to_string(fixture);
  f.routerMac = MacText(0x52, fixture, 0);
  if (!Ip({"netns", "add", f.routerNs}, &error_)) return false;
  namespaces_.push_back(f.routerNs);
  const std::string &r = f.routerNs;
  if (!Ip({"link", "add", Interface(fixture), "netns", StationNs(), "type", "veth", "peer", "name", "r-station", "netns",
           r},
          &error_) ||
      !Ip({"-n", r, "link", "set", "r-station", "address", f.routerMac}, &error_))
    return false;
  // The kernel applies the larger of the "all" and the interface's rp_filter, so this one has to
  // be 0 for the per-interface zeros set in RouteThroughRouter to count.
  return SetSysctlIn(r, "net.ipv4.ip_forward", "1", &error_) &&
         SetSysctlIn(r, "net.ipv4.conf.all.rp_filter", "0", &error_) &&
         Ip({"-n", r, "link", "set", "r-station", "up"}, &error_) && Ip({"-n", r, "link", "set", "lo", "up"}, &error_);
}

// Once the unit's side ("r-unit") exists: proxy ARP at once on both sides;
// the station's address back up, the rest of the segment down to the unit,
// so the router answers for any address there, as such routers do.
bool UnitBed::RouteThroughRouter(int fixture) {
  const std::string &r = fixtures_[static_cast<std::size_t>(fixture)].routerNs;
  for (const std::string side : {"r-station", "r-unit"}) {
    if (!SetSysctlIn(r, "net.ipv4.conf." + side + ".proxy_arp", "1", &error_) ||
        !SetSysctlIn(r, "net.ipv4.conf." + side + ".rp_filter", "0", &error_) ||
        !SetSysctlIn(r, "net.ipv4.neigh." + side + ".proxy_delay", "0", &error_))
      return false;
  }
  return Ip({"-n", r, "addr", "add", "198.19.1.1/32", "dev", "r-station"}, &error_) &&
         Ip({"-n", r, "addr", "add", "198.19.1.2/32", "dev", "r-unit"}, &error_) &&
         Ip({"-n", r, "route", "add", std::string(kStationAddr) + "/32", "dev", "r-station"}, &error_) &&
         Ip({"-n", r, "route", "add", "198.19.0.0/24", "dev", "r-unit"}, &error_);
}

bool UnitBed::Insert(int fixture, int unit) {
  Unit *u = Find(fixture, unit);
  if (u == nullptr || !Ip({"-n", u->ns, "link", "set", "eth0", "up"}, &error_)) return false;
  // up changes only after ip succeeded, so it follows the real link state, which SetMac relies on.
  u->up = true;
  return true;
}

bool UnitBed::Remove(int fixture, int unit) {
  Unit *u = Find(fixture, unit);
  if (u == nullptr || !Ip({"-n", u->ns, "link", "set", "eth0", "down"}, &error_)) return false;
  u->up = false;
  return true;
}

bool UnitBed::SetMac(int fixture, int unit, const std::string &mac) {
  Unit *u = Find(fixture, unit);
  if (u == nullptr) return false;
  // Kept in a copy because Remove clears u->up. A unit that was down stays down and shows the new
  // MAC at its next Insert.
  const bool wasUp = u->up;
  if (wasUp && !Remove(fixture, unit)) return false;
  if (!Ip({"-n", u->ns, "link", "set", "eth0", "address", mac}, &error_)) return false;
  u->mac = mac;
  return !wasUp || Insert(fixture, unit);
}

bool UnitBed::SetPing(int fixture, int unit, bool answers) {
  Unit *u = Find(fixture, unit);
  // The sysctl has the opposite sense: 1 makes the kernel ignore echo requests.
  return u != nullptr && SetSysctlIn(u->ns, "net.ipv4.icmp_echo_ignore_all", answers ? "0" : "1", &error_);
}

bool UnitBed::SetGratuitousArp(int fixture, int unit, bool announces) {
  Unit *u = Find(fixture, unit);
  // arp_notify acts when the link comes up, so for a unit already in place it shows at the next
  // Insert.
  return u != nullptr && SetSysctlIn(u->ns, "net.ipv4.conf.eth0.arp_notify", announces ? "1" : "0", &error_);
}

bool UnitBed::SetStationSysctl(const std::string &key, const std::string &value) {
  return SetSysctlIn(StationNs(), key, value, &error_);
}

void UnitBed::Remove() {
  // A null error keeps the first failure in error_ and lets the loop go on to the other
  // namespaces. Clearing the list makes a second call do nothing.
  for (const std::string &ns : namespaces_) Ip({"netns", "del", ns}, nullptr);
  namespaces_.clear();
}

}  // namespace pelk::testbed
