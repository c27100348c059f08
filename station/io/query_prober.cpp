// Presence by the boot-loader's 'Q': a socket of our own on the slot's
// interface (an ephemeral port, so the slot's own socket on 3000 is left
// alone), and 'Y' back from the address's boot-loader port.
#include "pelk/protocol.h"
#include "pelk/udp_socket.h"
#include "presence.h"

namespace pelk::station {

namespace {

class QueryProber : public PresenceProber {
 public:
  QueryProber(std::unique_ptr<UdpSocket> socket, std::uint32_t addr, std::uint16_t bootPort)
      : socket_(std::move(socket)), addr_(addr), bootPort_(bootPort) {}

  PresenceMethod Method() const override { return PresenceMethod::BootloaderQuery; }

  bool Probe() override {
    const unsigned char find = cmd::kFind;
    socket_->SendTo(addr_, bootPort_, &find, 1);
    return true;
  }

  NativeSocket Handle() const override { return socket_->Handle(); }

  bool TakeAnswer(PresenceAnswer *answer) override {
    unsigned char reply[kFrameSize];
    for (;;) {
      Sender from;
      const long got = socket_->Receive(reply, sizeof reply, &from);
      if (got < 0) return false;
      if (got < 1 || reply[0] != cmd::kYes || from.addr != addr_ || from.port != bootPort_) continue;
      *answer = PresenceAnswer{};
      answer->method = PresenceMethod::BootloaderQuery;
      answer->from = from.addr;
      return true;
    }
  }

 private:
  std::unique_ptr<UdpSocket> socket_;
  std::uint32_t addr_;
  std::uint16_t bootPort_;
};

}  // namespace

std::unique_ptr<PresenceProber> OpenQueryProber(const PresenceTarget &target, std::string *error,
                                                std::uint16_t bootPort) {
  std::unique_ptr<UdpSocket> socket = MakeSystemUdpSocket();
  const OpenResult opened = socket->OpenOnInterface(target.interfaceName, 0);
  if (opened.status != OpenStatus::Ok) {
    *error = "UDP socket on " + target.interfaceName + ": " + SocketErrorText(opened.error);
    return nullptr;
  }
  return std::make_unique<QueryProber>(std::move(socket), target.addr, bootPort);
}

}  // namespace pelk::station
