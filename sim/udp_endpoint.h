// A bound IPv4 UDP socket of the simulator (plain BSD sockets; the link
// library's socket binds only to any interface).
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace pelk::sim {

class UdpEndpoint {
 public:
  UdpEndpoint() = default;
  ~UdpEndpoint();
  UdpEndpoint(const UdpEndpoint &) = delete;
  UdpEndpoint &operator=(const UdpEndpoint &) = delete;

  // addr empty: any interface. shared lets a second socket bind the same
  // port on another address of this host. False with *error on failure.
  bool Bind(const std::string &addr, std::uint16_t port, bool shared, std::string *error);
  int Fd() const { return fd_; }
  // Never waits; -1 when nothing is there.
  long Receive(unsigned char *buf, std::size_t capacity, sockaddr_in *from);
  bool SendTo(const sockaddr_in &to, const unsigned char *data, std::size_t len);

 private:
  int fd_ = -1;
};

std::string AddressText(const sockaddr_in &a);

}  // namespace pelk::sim
