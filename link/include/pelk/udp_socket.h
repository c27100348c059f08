// The datagram socket the link speaks through, behind a small interface so
// tests can put a scripted one in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pelk {

// Where a datagram came from: the address in network byte order, the port in
// host order (as SendTo takes them).
struct Sender {
  std::uint32_t addr = 0;
  std::uint16_t port = 0;
};

enum class OpenStatus { Ok, SocketFailed, BindFailed };

struct OpenResult {
  OpenStatus status = OpenStatus::SocketFailed;
  int error = 0;  // errno of the failed step (Winsock codes mapped to errno)
};

class UdpSocket {
 public:
  virtual ~UdpSocket() = default;
  // Creates an IPv4 socket bound to localPort on any interface (0: the system
  // picks one). Not opened for sharing: a second bind of the port fails.
  virtual OpenResult Open(std::uint16_t localPort) = 0;
  virtual std::uint16_t LocalPort() const = 0;
  // addr in network byte order. The result is not examined by the protocol.
  virtual void SendTo(std::uint32_t addr, std::uint16_t port, const void *data, std::size_t len) = 0;
  // Never waits. Returns the datagram's length (cut to capacity), or -1 when
  // nothing is there; *from (when given) receives the sender.
  virtual long Receive(void *buf, std::size_t capacity, Sender *from) = 0;
  // Waits at most timeoutMs for a datagram to arrive; true when one is there.
  virtual bool WaitReadable(int timeoutMs) = 0;
  virtual void Close() = 0;
};

// The platform's socket: BSD sockets, or Winsock on Windows.
std::unique_ptr<UdpSocket> MakeSystemUdpSocket();

// The system's description of an OpenResult error, in the same words on
// every platform ("Address already in use").
std::string SocketErrorText(int error);

}  // namespace pelk
