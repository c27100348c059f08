// The far end of a loopback link test: a datagram socket bound to a given
// loopback address on an ephemeral port, on the platform's own sockets.
#pragma once

#include <cstdint>
#include <string>

namespace pelk::test {

class PeerSocket {
 public:
  explicit PeerSocket(const char *address);  // dotted IPv4, e.g. "127.0.0.2"
  ~PeerSocket();
  PeerSocket(const PeerSocket &) = delete;
  PeerSocket &operator=(const PeerSocket &) = delete;

  bool Bound() const { return port_ != 0; }
  std::uint16_t Port() const { return port_; }
  // Blocks for one datagram; empty on error. *from: the sender's address
  // (network byte order).
  std::string Receive(std::uint32_t *from = nullptr);
  // Sends to 127.0.0.1:port.
  void SendTo(std::uint16_t port, const std::string &bytes);

 private:
  std::uintptr_t socket_;
  std::uint16_t port_ = 0;
};

// 127.0.0.1 in network byte order.
std::uint32_t LoopbackAddress();

}  // namespace pelk::test
