// ARP on Linux: a packet socket on the slot's interface (cap_net_raw), or
// one for many addresses (pelk inventory). We send our own request and read
// every ARP the interface hears, so the MAC comes from the wire, never from
// the kernel's neighbour cache.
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

// A packet socket for ARP on one interface, and what we are there.
struct ArpSocket {
  // A plain number: copying an ArpSocket does not duplicate the descriptor, and the struct never
  // closes it. The prober or lookout that takes the copy closes it, so one ArpSocket must go to
  // one owner only.
  int fd = -1;
  int ifIndex = 0;
  MacAddress ourMac{};
  std::uint32_t ourAddr = 0;

  // Sends one broadcast request and waits for nothing; the answer is picked up later through
  // Heard. True means only that the kernel took the whole packet, not that anyone has that
  // address.
  bool Request(std::uint32_t addr) const {
    ArpMessage request;
    request.operation = kArpRequest;
    request.senderMac = ourMac;
    request.senderAddr = ourAddr;  // 0 when the interface has none: an ARP probe, answered all the same
    request.targetAddr = addr;
    const auto bytes = BuildArp(request);
    // The socket is of the SOCK_DGRAM kind, so the kernel writes the Ethernet header from this
    // address and the bytes sent are the ARP message alone.
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_ARP);
    to.sll_ifindex = ifIndex;
    to.sll_halen = 6;
    std::memset(to.sll_addr, 0xFF, 6);
    return ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
           static_cast<ssize_t>(bytes.size());
  }

  // The next ARP heard from someone else, whoever it is; false when none is queued.
  bool Heard(ArpMessage *heard) const {
    // Ample for ARP over Ethernet and IPv4, which takes 28 bytes, or 46 with the padding of a
    // minimum frame.
    std::uint8_t frame[256];
    for (;;) {
      sockaddr_ll from{};
      socklen_t fromLength = sizeof from;
      const ssize_t got = ::recvfrom(fd, frame, sizeof frame, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from),
                                     &fromLength);
      // An empty queue and a socket error both end here, so the caller cannot tell them apart.
      if (got < 0) return false;
      if (from.sll_pkttype == PACKET_OUTGOING) continue;  // our own request
      // A frame that does not parse is skipped rather than reported, or one odd packet would hide
      // the good ones queued behind it.
      if (ParseArp(frame, static_cast<std::size_t>(got), heard)) return true;
    }
  }
};

// Fills *opened only on success, and from then on the caller must see that the descriptor is
// closed. On failure nothing stays open and *error says why.
bool OpenArpSocket(const std::string &interfaceName, ArpSocket *opened, std::string *error) {
  NetworkInterface where;
  if (!FindNetworkInterface(interfaceName, &where)) {
    *error = "no interface " + interfaceName;
    return false;
  }
  const int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ARP));
  if (fd < 0) {
    *error = std::string("packet socket: ") + std::strerror(errno) +
             (errno == EPERM ? " (needs cap_net_raw)" : "");
    return false;
  }
  // Binding to the interface's index keeps ARP from the machine's other networks out of this
  // socket.
  sockaddr_ll local{};
  local.sll_family = AF_PACKET;
  local.sll_protocol = htons(ETH_P_ARP);
  local.sll_ifindex = static_cast<int>(where.index);
  ifreq request{};
  std::strncpy(request.ifr_name, interfaceName.c_str(), IFNAMSIZ - 1);
  // The || stops at the first call that fails, so errno in the message belongs to that call.
  if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
      ::ioctl(fd, SIOCGIFHWADDR, &request) != 0) {
    *error = "packet socket on " + interfaceName + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  opened->fd = fd;
  opened->ifIndex = static_cast<int>(where.index);
  // Our hardware address goes into each request as the sender, and to ArpAnswer with every message
  // heard.
  std::memcpy(opened->ourMac.data(), request.ifr_hwaddr.sa_data, opened->ourMac.size());
  opened->ourAddr = where.addr;
  return true;
}

class PacketArpProber : public PresenceProber {
 public:
  PacketArpProber(ArpSocket socket, std::uint32_t addr) : socket_(socket), addr_(addr) {}
  ~PacketArpProber() override { ::close(socket_.fd); }

  PresenceMethod Method() const override { return PresenceMethod::Arp; }
  bool Probe() override { return socket_.Request(addr_); }
  NativeSocket Handle() const override { return socket_.fd; }

  bool TakeAnswer(PresenceAnswer *answer) override {
    ArpMessage heard;
    // Reads past other machines' ARP traffic until one message counts as an answer for addr_. With
    // two unrelated messages queued before the answer, one call consumes all three. Each call
    // gives at most one answer, so call again until false to empty the queue.
    while (socket_.Heard(&heard)) {
      if (ArpAnswer(heard, addr_, socket_.ourMac, answer)) return true;
    }
    return false;
  }

 private:
  ArpSocket socket_;
  std::uint32_t addr_;
};

class PacketArpLookout : public ArpLookout {
 public:
  explicit PacketArpLookout(ArpSocket socket) : socket_(socket) {}
  ~PacketArpLookout() override { ::close(socket_.fd); }

  bool Probe(std::uint32_t addr) override { return socket_.Request(addr); }
  // Nothing is kept per address, so there is nothing to drop; answers from a forgotten address can
  // still arrive.
  void Forget(std::uint32_t) override {}
  void AppendHandles(std::vector<NativeSocket> *handles) const override { handles->push_back(socket_.fd); }

  bool TakeAnswer(PresenceAnswer *answer) override {
    ArpMessage heard;
    while (socket_.Heard(&heard)) {
      // The sender's own address is passed as the one looked for, where PacketArpProber passes its
      // fixed target. Answers are therefore not matched against the addresses probed, and the
      // caller sorts them by what the answer says.
      if (ArpAnswer(heard, heard.senderAddr, socket_.ourMac, answer)) return true;
    }
    return false;
  }

 private:
  ArpSocket socket_;
};

}  // namespace

std::unique_ptr<PresenceProber> OpenArpProber(const PresenceTarget &target, std::string *error) {
  ArpSocket socket;
  // No descriptor is open when this fails, so the plain struct can simply be dropped.
  if (!OpenArpSocket(target.interfaceName, &socket, error)) return nullptr;
  return std::make_unique<PacketArpProber>(socket, target.addr);
}

std::unique_ptr<ArpLookout> OpenArpLookout(const std::string &interfaceName, std::string *error) {
  ArpSocket socket;
  if (!OpenArpSocket(interfaceName, &socket, error)) return nullptr;
  return std::make_unique<PacketArpLookout>(socket);
}

}  // namespace pelk::station
