// Presence without ARP: ICMP echo through the diagnostics' socket, tied to
// the slot's interface so that the same address behind another fixture
// does not answer for this one (pelk's boot check names no interface).
#include <cstring>
#include <vector>

#include "diag/icmp_echo.h"
#include "diag/platform.h"
#include "pelk/network_interface.h"
#include "pelk/udp_socket.h"
#include "presence.h"

namespace pelk::station {

namespace {

// Marks our echo requests; "PELS" in memory order.
constexpr std::uint32_t kEchoCookie = 0x534C4550;
constexpr std::size_t kReceiveCapacity = 1500;

class EchoProber : public PresenceProber {
 public:
  EchoProber(std::unique_ptr<diag::RawIcmpSocket> socket, std::uint32_t addr)
      : socket_(std::move(socket)), addr_(addr) {}
  ~EchoProber() override {
    socket_.reset();  // before the socket library stops
    diag::Platform().SocketLibraryStop();
  }

  PresenceMethod Method() const override { return PresenceMethod::IcmpEcho; }

  bool Probe() override {
    std::uint8_t request[diag::kEchoRequestSize];
    diag::BuildEchoRequest(request, kEchoCookie, diag::Platform().TickMs());
    return socket_->SendTo(addr_, request, sizeof request) == static_cast<long>(sizeof request);
  }

  NativeSocket Handle() const override { return socket_->Handle(); }

  bool TakeAnswer(PresenceAnswer *answer) override {
    std::uint8_t reply[kReceiveCapacity];
    for (;;) {
      int error = 0;
      const long got = socket_->Receive(reply, sizeof reply, 0, &error);
      if (got < 0) return false;  // nothing queued (or an error: nothing to take)
      const diag::EchoRoute route = socket_->Route();
      int type = 0;
      if (diag::CheckEchoReply(reply, static_cast<std::size_t>(got), kEchoCookie, route, &type) !=
          diag::EchoVerdict::Ours)
        continue;
      // A raw socket shows the sender; an echo socket only gets replies to
      // its own requests, all sent to addr_.
      std::uint32_t from = addr_;
      if (route.ipHeader) std::memcpy(&from, reply + 12, 4);
      if (from != addr_) continue;
      *answer = PresenceAnswer{};
      answer->method = PresenceMethod::IcmpEcho;
      answer->from = from;
      return true;
    }
  }

 private:
  std::unique_ptr<diag::RawIcmpSocket> socket_;
  std::uint32_t addr_;
};

}  // namespace

std::unique_ptr<PresenceProber> OpenEchoProber(const PresenceTarget &target, std::string *error) {
  diag::NetPlatform &net = diag::Platform();
  net.SocketLibraryStart();
  std::unique_ptr<diag::RawIcmpSocket> socket = net.OpenIcmpEcho(net.IcmpProtocol());
  if (!socket) {
    net.SocketLibraryStop();
    *error = "no ICMP socket (no rights, and ping_group_range excludes this group)";
    return nullptr;
  }
  int tieError = 0;
  // No interface: the system's routes choose, as for a device behind a router.
  if (!target.interfaceName.empty() && !TieSocketToInterface(socket->Handle(), target.interfaceName, &tieError)) {
    socket.reset();
    net.SocketLibraryStop();
    *error = "cannot tie the ICMP socket to " + target.interfaceName + ": " + SocketErrorText(tieError);
    return nullptr;
  }
  return std::make_unique<EchoProber>(std::move(socket), target.addr);
}

}  // namespace pelk::station
