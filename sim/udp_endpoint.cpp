/*
 * Keeps one non-blocking IPv4 datagram socket in fd_. Bind creates it and has to succeed before
 * Receive or SendTo; the destructor closes it, also when only the bind step failed.
 */
#include "udp_endpoint.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pelk::sim {

UdpEndpoint::~UdpEndpoint() {
  if (fd_ >= 0) close(fd_);
}

bool UdpEndpoint::Bind(const std::string &addr, std::uint16_t port, bool shared,
                       std::string *error) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  // With an empty addr, sin_addr stays zero, which is INADDR_ANY.
  if (!addr.empty() && inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1) {
    *error = "not an IPv4 address: " + addr;
    return false;
  }
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  // The foreign sender shares the boot-loader's port on a second address.
  const int one = 1;
  // The option acts on the bind call, so it has to be set first.
  if (shared) setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    *error = "bind " + (addr.empty() ? std::string("*") : addr) + ":" + std::to_string(port) +
             ": " + std::strerror(errno);
    return false;
  }
  return true;
}

long UdpEndpoint::Receive(unsigned char *buf, std::size_t capacity, sockaddr_in *from) {
  socklen_t fromLen = sizeof *from;
  // An empty datagram returns 0, which is not an error; -1 covers both an empty queue and a real
  // error, told apart by errno.
  return recvfrom(fd_, buf, capacity, 0, reinterpret_cast<sockaddr *>(from), &fromLen);
}

bool UdpEndpoint::SendTo(const sockaddr_in &to, const unsigned char *data, std::size_t len) {
  return sendto(fd_, data, len, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) ==
         static_cast<ssize_t>(len);
}

std::string AddressText(const sockaddr_in &a) {
  char text[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

}  // namespace pelk::sim
