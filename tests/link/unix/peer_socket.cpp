/*
 * A plain IPv4 UDP socket for tests, over the POSIX calls. It binds to the address it is given, on
 * a port the system picks, and sends to loopback only.
 */
#include "peer_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pelk::test {

// Port 0 in the zeroed address lets the system choose; getsockname then tells which it chose.
// port_ is set only if both calls succeed.
PeerSocket::PeerSocket(const char *address) : socket_(static_cast<std::uintptr_t>(-1)) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return;
  socket_ = static_cast<std::uintptr_t>(fd);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, address, &a.sin_addr);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    port_ = ntohs(a.sin_port);
}

PeerSocket::~PeerSocket() {
  if (socket_ != static_cast<std::uintptr_t>(-1)) close(static_cast<int>(socket_));
}

// Blocks until a datagram comes. An error and an empty datagram both give an empty string, and
// bytes past 2048 are cut off. The sender's address is in network order, as LoopbackAddress gives
// it.
std::string PeerSocket::Receive(std::uint32_t *from) {
  char buf[2048];
  sockaddr_in sender{};
  socklen_t len = sizeof sender;
  const ssize_t n = recvfrom(static_cast<int>(socket_), buf, sizeof buf, 0,
                             reinterpret_cast<sockaddr *>(&sender), &len);
  if (from != nullptr) *from = sender.sin_addr.s_addr;
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

void PeerSocket::SendTo(std::uint16_t port, const std::string &bytes) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = LoopbackAddress();
  sendto(static_cast<int>(socket_), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to),
         sizeof to);
}

std::uint32_t LoopbackAddress() { return htonl(INADDR_LOOPBACK); }

}  // namespace pelk::test
