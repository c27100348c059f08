// ARP on Windows: ResolveIpNetEntry2 on the slot's interface, which needs no
// administrator and drops the cached entry before it sends its requests, so
// the MAC is fresh. It blocks for up to a few seconds, so it runs on a
// thread of its own and wakes the readiness wait through a loopback socket.
// One answer per probe: two units at one address show as whichever the
// system heard, so a duplicate address is only seen through Linux's prober.
// Wine (8.0) exports ResolveIpNetEntry2 as a stub that aborts the program
// and answers SendARP with "not supported": there the prober is refused and
// the station falls back to ICMP echo or 'Q'.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// After winsock2.h and windows.h, which they build on.
#include <iphlpapi.h>
#include <netioapi.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "pelk/network_interface.h"
#include "pelk/udp_socket.h"
#include "presence.h"

namespace pelk::station {

namespace {

class ResolveArpProber : public PresenceProber {
 public:
  ResolveArpProber(std::unique_ptr<UdpSocket> wake, std::uint32_t ifIndex, std::uint32_t addr)
      : wake_(std::move(wake)), ifIndex_(ifIndex), addr_(addr) {}
  ~ResolveArpProber() override {
    if (worker_.joinable()) worker_.join();
  }

  PresenceMethod Method() const override { return PresenceMethod::Arp; }

  // A probe while the last is still resolving is folded into it.
  bool Probe() override {
    if (busy_.exchange(true)) return true;
    if (worker_.joinable()) worker_.join();
    worker_ = std::thread([this] { Resolve(); });
    return true;
  }

  NativeSocket Handle() const override { return wake_->Handle(); }

  bool TakeAnswer(PresenceAnswer *answer) override {
    char drained[16];
    while (wake_->Receive(drained, sizeof drained, nullptr) >= 0) {
    }
    std::lock_guard<std::mutex> hold(lock_);
    if (answers_.empty()) return false;
    *answer = answers_.front();
    answers_.pop_front();
    return true;
  }

 private:
  void Resolve() {
    MIB_IPNET_ROW2 row{};
    row.InterfaceIndex = ifIndex_;
    row.Address.si_family = AF_INET;
    row.Address.Ipv4.sin_family = AF_INET;
    row.Address.Ipv4.sin_addr.s_addr = addr_;
    if (ResolveIpNetEntry2(&row, nullptr) == NO_ERROR && row.PhysicalAddressLength == 6) {
      PresenceAnswer answer;
      answer.method = PresenceMethod::Arp;
      answer.hasMac = true;
      std::memcpy(answer.mac.data(), row.PhysicalAddress, 6);
      answer.from = addr_;
      std::lock_guard<std::mutex> hold(lock_);
      answers_.push_back(answer);
    }
    busy_ = false;
    const char wake = 'w';
    wake_->SendTo(htonl(INADDR_LOOPBACK), wake_->LocalPort(), &wake, 1);
  }

  std::unique_ptr<UdpSocket> wake_;
  std::uint32_t ifIndex_;
  std::uint32_t addr_;
  std::thread worker_;
  std::atomic<bool> busy_{false};
  std::mutex lock_;
  std::deque<PresenceAnswer> answers_;
};

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Windows resolves one address at a time: a prober per address asked for.
class ResolveArpLookout : public ArpLookout {
 public:
  explicit ResolveArpLookout(std::string interfaceName) : interfaceName_(std::move(interfaceName)) {}

  bool Probe(std::uint32_t addr) override {
    std::unique_ptr<PresenceProber> &prober = probers_[addr];
    std::string error;
    if (!prober) prober = OpenArpProber({interfaceName_, addr}, &error);
    return prober && prober->Probe();
  }
  void Forget(std::uint32_t addr) override { probers_.erase(addr); }
  void AppendHandles(std::vector<NativeSocket> *handles) const override {
    for (const auto &prober : probers_) {
      if (prober.second) handles->push_back(prober.second->Handle());
    }
  }
  bool TakeAnswer(PresenceAnswer *answer) override {
    for (auto &prober : probers_) {
      if (prober.second && prober.second->TakeAnswer(answer)) return true;
    }
    return false;
  }

 private:
  std::string interfaceName_;
  std::map<std::uint32_t, std::unique_ptr<PresenceProber>> probers_;
};

}  // namespace

std::unique_ptr<ArpLookout> OpenArpLookout(const std::string &interfaceName, std::string *error) {
  if (UnderWine()) {
    *error = "Wine has no ResolveIpNetEntry2";
    return nullptr;
  }
  NetworkInterface where;
  if (!FindNetworkInterface(interfaceName, &where)) {
    *error = "no interface " + interfaceName;
    return nullptr;
  }
  return std::make_unique<ResolveArpLookout>(interfaceName);
}

std::unique_ptr<PresenceProber> OpenArpProber(const PresenceTarget &target, std::string *error) {
  if (UnderWine()) {
    *error = "Wine has no ResolveIpNetEntry2";
    return nullptr;
  }
  NetworkInterface where;
  if (!FindNetworkInterface(target.interfaceName, &where)) {
    *error = "no interface " + target.interfaceName;
    return nullptr;
  }
  std::unique_ptr<UdpSocket> wake = MakeSystemUdpSocket();
  const OpenResult opened = wake->Open(0);
  if (opened.status != OpenStatus::Ok) {
    *error = "wake-up socket: " + SocketErrorText(opened.error);
    return nullptr;
  }
  return std::make_unique<ResolveArpProber>(std::move(wake), where.index, target.addr);
}

}  // namespace pelk::station
