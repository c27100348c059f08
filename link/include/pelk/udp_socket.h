// The datagram socket the link speaks through, behind a small interface so
// tests can put a scripted one in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pelk/readiness.h"

namespace pelk {

// Where a datagram came from: the address in network byte order, the port in
// host order (as SendTo takes them).
struct Sender {
  std::uint32_t addr = 0;
  std::uint16_t port = 0;
};

// InterfaceFailed: the named interface does not exist, has no IPv4 address
// (Windows), or the socket may not be tied to it.
enum class OpenStatus { Ok, SocketFailed, BindFailed, InterfaceFailed };

struct OpenResult {
  OpenStatus status = OpenStatus::SocketFailed;
  int error = 0;  // errno of the failed step (Winsock codes mapped to errno)
};

// One place for a datagram that ReceiveMany fills: the caller's buffer, and
// what came into it.
struct ReceivedDatagram {
  unsigned char *buf = nullptr;
  std::size_t capacity = 0;
  long length = 0;  // cut to capacity, as Receive's
  Sender from;
};

class UdpSocket {
 public:
  virtual ~UdpSocket() = default;
  // Creates an IPv4 socket bound to localPort on any interface (0: the system
  // picks one). Not opened for sharing: a second bind of the port fails.
  virtual OpenResult Open(std::uint16_t localPort) = 0;
  // The same, tied to one network interface by name ("eth1"; on Windows the
  // adapter's friendly name or its GUID name): datagrams leave through it and
  // only those that came in through it are received, so one socket per
  // interface may each hold the same port (a station's slots all on 3000,
  // each unit at the same address behind its own interface). A second socket
  // on the same interface and port still fails to bind, and so does any
  // socket on that port not tied to an interface.
  virtual OpenResult OpenOnInterface(const std::string &interfaceName, std::uint16_t localPort) {
    (void)interfaceName;
    (void)localPort;
    return {OpenStatus::InterfaceFailed, 0};
  }
  virtual std::uint16_t LocalPort() const = 0;
  // addr in network byte order. The result is not examined by the protocol.
  virtual void SendTo(std::uint32_t addr, std::uint16_t port, const void *data, std::size_t len) = 0;
  // Never waits. Returns the datagram's length (cut to capacity), or -1 when
  // nothing is there; *from (when given) receives the sender.
  virtual long Receive(void *buf, std::size_t capacity, Sender *from) = 0;
  // Never waits. Fills the first places with the datagrams already queued,
  // in their order, as many Receive calls would; returns how many (0: none).
  // A system that can takes them in one call.
  virtual std::size_t ReceiveMany(ReceivedDatagram *places, std::size_t count) {
    std::size_t taken = 0;
    for (; taken < count; ++taken) {
      ReceivedDatagram &d = places[taken];
      d.length = Receive(d.buf, d.capacity, &d.from);
      if (d.length < 0) break;
    }
    return taken;
  }
  // Waits at most timeoutMs for a datagram to arrive; true when one is there.
  virtual bool WaitReadable(int timeoutMs) = 0;
  virtual void Close() = 0;
  // Asks for a receive buffer of at least `bytes` (the system may cap it);
  // false when it was not raised. Replies that arrive while the buffer is
  // full are dropped, so one socket serving many devices needs room for
  // every device's replies under way.
  virtual bool RaiseReceiveBuffer(std::size_t bytes) {
    (void)bytes;
    return false;
  }
  // The system's socket, for a wait over several sockets (pelk/readiness.h);
  // kNoSocket when closed or when there is none (a test's scripted socket).
  virtual NativeSocket Handle() const { return kNoSocket; }
};

// The platform's socket: BSD sockets, or Winsock on Windows.
std::unique_ptr<UdpSocket> MakeSystemUdpSocket();

// The system's description of an OpenResult error, in the same words on
// every platform ("Address already in use").
std::string SocketErrorText(int error);

}  // namespace pelk
