#include "inventory_run.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <unordered_map>

#include "diag/icmp_echo.h"
#include "diag/platform.h"
#include "pelk/clock.h"
#include "pelk/network_interface.h"
#include "pelk/readiness.h"
#include "pelk/udp_socket.h"
#include "presence.h"
#include "snmp_sysdescr.h"

namespace pelk::app {
namespace {

// Echo requests carry the device's number in the bytes that stay ours on
// both routes (6-7, the sequence; an echo socket writes its identifier into
// 4-5) and the send time in microseconds after them, echoed back.
constexpr std::uint32_t kEchoMark = 0x4950;  // "PI" in memory order
constexpr std::size_t kReceiveCapacity = 1500;
constexpr int kLongestWaitMs = 1000;

std::uint32_t EchoCookie(std::size_t index) {
  return kEchoMark | (static_cast<std::uint32_t>(index & 0xFFFF) << 16);
}

std::uint32_t MicrosNow() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

std::uint32_t LittleEndian32(const std::uint8_t *at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

struct Active {
  std::size_t index = 0;
  std::unique_ptr<InventoryProbe> probe;
  station::ArpLookout *arp = nullptr;  // its interface's, when on a segment of ours
};

class InventoryRun {
 public:
  InventoryRun(const std::vector<Device> &devices, const InventorySettings &settings,
               std::vector<InventoryResult> *results)
      : devices_(devices), settings_(settings), results_(results) {}

  ~InventoryRun() {
    if (icmp_) {
      icmp_.reset();  // before the socket library stops
      diag::Platform().SocketLibraryStop();
    }
  }

  bool Open(std::string *error) {
    diag::NetPlatform &net = diag::Platform();
    net.SocketLibraryStart();
    icmp_ = net.OpenIcmpEcho(net.IcmpProtocol());
    if (!icmp_) {
      net.SocketLibraryStop();
      echoWhy_ = "no ICMP echo: no ICMP socket (no rights, and ping_group_range excludes this group)";
    }
    snmp_ = MakeSystemUdpSocket();
    const OpenResult opened = snmp_->Open(0);
    if (opened.status != OpenStatus::Ok) {
      snmpWhy_ = "no SNMP: no UDP socket: " + SocketErrorText(opened.error);
      snmp_.reset();
    }
    if (!icmp_ && !snmp_) {
      *error = echoWhy_ + "; " + snmpWhy_;
      return false;
    }
    requestBase_ = static_cast<std::int32_t>(std::random_device{}() & 0x3FFFFFFF);
    return true;
  }

  void Run() {
    Clock &clock = SystemClock();
    results_->assign(devices_.size(), InventoryResult());
    std::size_t next = 0;
    while (next < devices_.size() || !active_.empty()) {
      std::int64_t now = clock.NowMs();
      while (active_.size() < kInventoryInFlight && next < devices_.size()) StartDevice(next++, now);
      SendDue(now);
      Wait(now);
      TakeEcho();
      TakeSnmp();
      TakeArp();
      now = clock.NowMs();
      for (Active &each : active_) each.probe->OnTime(now);
      EndFinished();
    }
  }

 private:
  void StartDevice(std::size_t index, std::int64_t nowMs) {
    const Device &device = devices_[index];
    InventoryProbe::Plan plan;
    plan.timeLimitMs = settings_.timeLimitMs;
    plan.echo = icmp_ != nullptr;
    plan.echoWhy = echoWhy_;
    plan.snmp = snmp_ != nullptr;
    plan.snmpWhy = snmpWhy_;
    Active entry;
    entry.index = index;
    std::string interfaceName;
    // Only where this host is on the device's segment; the lookout reads the
    // reply off the wire, never the system's neighbour cache.
    if (InterfaceOnSegment(device.ipv4, &interfaceName)) entry.arp = LookoutOn(interfaceName);
    plan.arp = entry.arp != nullptr;
    entry.probe = std::make_unique<InventoryProbe>(plan);
    entry.probe->Start(nowMs);
    byAddress_[device.ipv4] = index;
    active_.push_back(std::move(entry));
  }

  void SendDue(std::int64_t nowMs) {
    for (Active &each : active_) {
      InventoryProbeKind kind;
      while (each.probe->DueProbe(nowMs, &kind)) Send(each, kind);
    }
  }

  void Send(Active &each, InventoryProbeKind kind) {
    const Device &device = devices_[each.index];
    switch (kind) {
      case InventoryProbeKind::Echo: {
        std::uint8_t request[diag::kEchoRequestSize];
        diag::BuildEchoRequest(request, EchoCookie(each.index), MicrosNow());
        icmp_->SendTo(device.ipv4, request, sizeof request);
        break;
      }
      case InventoryProbeKind::Snmp: {
        const std::vector<unsigned char> request =
            station::BuildSysDescrRequest(settings_.community, RequestId(each.index));
        snmp_->SendTo(device.ipv4, station::kSnmpAgentPort, request.data(), request.size());
        break;
      }
      case InventoryProbeKind::Arp:
        each.arp->Probe(device.ipv4);
        break;
    }
  }

  std::int32_t RequestId(std::size_t index) const {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(requestBase_) + index) & 0x7FFFFFFF);
  }

  void Wait(std::int64_t nowMs) {
    std::int64_t wake = nowMs + kLongestWaitMs;
    std::vector<NativeSocket> handles;
    if (icmp_) handles.push_back(icmp_->Handle());
    if (snmp_) handles.push_back(snmp_->Handle());
    for (const Active &each : active_) {
      const std::int64_t at = each.probe->NextWakeMs();
      if (at >= 0) wake = std::min(wake, at);
    }
    for (const auto &lookout : lookouts_) {
      if (lookout.second) lookout.second->AppendHandles(&handles);
    }
    std::vector<bool> readable;
    WaitReadable(handles, static_cast<int>(std::max<std::int64_t>(0, wake - nowMs)), &readable);
  }

  InventoryProbe *ProbeOf(std::size_t index) {
    for (Active &each : active_) {
      if (each.index == index) return each.probe.get();
    }
    return nullptr;
  }

  void TakeEcho() {
    if (!icmp_) return;
    std::uint8_t reply[kReceiveCapacity];
    for (;;) {
      int error = 0;
      const long got = icmp_->Receive(reply, sizeof reply, 0, &error);
      if (got < 0) return;
      const std::uint32_t arrived = MicrosNow();
      const diag::EchoRoute route = icmp_->Route();
      const std::size_t header = route.ipHeader ? 4u * (reply[0] & 0x0Fu) : 0;
      if (static_cast<std::size_t>(got) < header + diag::kEchoRequestSize) continue;
      const std::size_t key = reply[header + 6] | static_cast<std::size_t>(reply[header + 7]) << 8;
      // The device of that number among those probed now, or of one that ended.
      for (const Active &each : active_) {
        if ((each.index & 0xFFFF) != key) continue;
        int type = 0;
        if (diag::CheckEchoReply(reply, static_cast<std::size_t>(got), EchoCookie(each.index), route, &type) !=
            diag::EchoVerdict::Ours)
          break;
        // A raw socket shows the sender; an echo socket only gets replies to its own requests.
        std::uint32_t from = devices_[each.index].ipv4;
        if (route.ipHeader) std::memcpy(&from, reply + 12, 4);
        if (from != devices_[each.index].ipv4) break;
        const std::uint32_t sent = LittleEndian32(reply + header + 8);
        each.probe->OnEcho(static_cast<double>(arrived - sent) / 1000.0);
        break;
      }
    }
  }

  void TakeSnmp() {
    if (!snmp_) return;
    unsigned char buffer[kReceiveCapacity];
    Sender from;
    long got = 0;
    while ((got = snmp_->Receive(buffer, sizeof buffer, &from)) >= 0) {
      if (from.port != station::kSnmpAgentPort) continue;
      const auto found = byAddress_.find(from.addr);
      if (found == byAddress_.end()) continue;
      InventoryProbe *probe = ProbeOf(found->second);
      std::string descr;
      if (probe != nullptr &&
          station::ParseSysDescrResponse(buffer, static_cast<std::size_t>(got), RequestId(found->second), &descr))
        probe->OnSysDescr(descr);
    }
  }

  void TakeArp() {
    for (const auto &lookout : lookouts_) {
      station::PresenceAnswer answer;
      while (lookout.second && lookout.second->TakeAnswer(&answer)) {
        const auto found = byAddress_.find(answer.from);
        InventoryProbe *probe = found == byAddress_.end() ? nullptr : ProbeOf(found->second);
        if (probe != nullptr && answer.hasMac) probe->OnMac(station::MacText(answer.mac));
      }
    }
  }

  // One per interface, opened at its first device; null when it cannot be
  // (no capability, Wine), and then not tried again.
  station::ArpLookout *LookoutOn(const std::string &interfaceName) {
    const auto known = lookouts_.find(interfaceName);
    if (known != lookouts_.end()) return known->second.get();
    std::string error;
    std::unique_ptr<station::ArpLookout> &lookout = lookouts_[interfaceName];
    lookout = station::OpenArpLookout(interfaceName, &error);
    return lookout.get();
  }

  void EndFinished() {
    for (auto it = active_.begin(); it != active_.end();) {
      if (!it->probe->Done()) {
        ++it;
        continue;
      }
      (*results_)[it->index] = it->probe->Result();
      if (it->arp) it->arp->Forget(devices_[it->index].ipv4);
      byAddress_.erase(devices_[it->index].ipv4);
      it = active_.erase(it);
    }
  }

  const std::vector<Device> &devices_;
  const InventorySettings &settings_;
  std::vector<InventoryResult> *results_;
  std::unique_ptr<diag::RawIcmpSocket> icmp_;
  std::unique_ptr<UdpSocket> snmp_;
  std::string echoWhy_, snmpWhy_;
  std::int32_t requestBase_ = 0;
  std::vector<Active> active_;
  std::unordered_map<std::uint32_t, std::size_t> byAddress_;
  std::map<std::string, std::unique_ptr<station::ArpLookout>> lookouts_;
};

}  // namespace

bool RunInventory(const std::vector<Device> &devices, const InventorySettings &settings,
                  std::vector<InventoryResult> *results, std::string *error) {
  InventoryRun run(devices, settings, results);
  if (!run.Open(error)) return false;
  run.Run();
  return true;
}

}  // namespace pelk::app
