// ARP on Linux: a packet socket on the slot's interface (cap_net_raw). We
// send our own request and read every ARP the interface hears, so the MAC
// comes from the wire, never from the kernel's neighbour cache.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "arp_packet.h"
#include "pelk/network_interface.h"
#include "presence.h"

namespace pelk::station {

namespace {

class PacketArpProber : public PresenceProber {
 public:
  PacketArpProber(int fd, int ifIndex, const MacAddress &ourMac, std::uint32_t ourAddr, std::uint32_t addr)
      : fd_(fd), ifIndex_(ifIndex), ourMac_(ourMac), ourAddr_(ourAddr), addr_(addr) {}
  ~PacketArpProber() override { ::close(fd_); }

  PresenceMethod Method() const override { return PresenceMethod::Arp; }

  bool Probe() override {
    ArpMessage request;
    request.operation = kArpRequest;
    request.senderMac = ourMac_;
    request.senderAddr = ourAddr_;  // 0 when the interface has none: an ARP probe, answered all the same
    request.targetAddr = addr_;
    const auto bytes = BuildArp(request);
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_ARP);
    to.sll_ifindex = ifIndex_;
    to.sll_halen = 6;
    std::memset(to.sll_addr, 0xFF, 6);
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
           static_cast<ssize_t>(bytes.size());
  }

  NativeSocket Handle() const override { return fd_; }

  bool TakeAnswer(PresenceAnswer *answer) override {
    std::uint8_t frame[256];
    for (;;) {
      sockaddr_ll from{};
      socklen_t fromLength = sizeof from;
      const ssize_t got = ::recvfrom(fd_, frame, sizeof frame, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from),
                                     &fromLength);
      if (got < 0) return false;
      if (from.sll_pkttype == PACKET_OUTGOING) continue;  // our own request
      ArpMessage heard;
      if (ParseArp(frame, static_cast<std::size_t>(got), &heard) && ArpAnswer(heard, addr_, ourMac_, answer))
        return true;
    }
  }

 private:
  int fd_;
  int ifIndex_;
  MacAddress ourMac_;
  std::uint32_t ourAddr_;
  std::uint32_t addr_;
};

}  // namespace

std::unique_ptr<PresenceProber> OpenArpProber(const PresenceTarget &target, std::string *error) {
  NetworkInterface where;
  if (!FindNetworkInterface(target.interfaceName, &where)) {
    *error = "no interface " + target.interfaceName;
    return nullptr;
  }
  const int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ARP));
  if (fd < 0) {
    *error = std::string("packet socket: ") + std::strerror(errno) +
             (errno == EPERM ? " (needs cap_net_raw)" : "");
    return nullptr;
  }
  sockaddr_ll local{};
  local.sll_family = AF_PACKET;
  local.sll_protocol = htons(ETH_P_ARP);
  local.sll_ifindex = static_cast<int>(where.index);
  ifreq request{};
  std::strncpy(request.ifr_name, target.interfaceName.c_str(), IFNAMSIZ - 1);
  if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
      ::ioctl(fd, SIOCGIFHWADDR, &request) != 0) {
    *error = "packet socket on " + target.interfaceName + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  MacAddress ourMac;
  std::memcpy(ourMac.data(), request.ifr_hwaddr.sa_data, ourMac.size());
  return std::make_unique<PacketArpProber>(fd, static_cast<int>(where.index), ourMac, where.addr, target.addr);
}

}  // namespace pelk::station
