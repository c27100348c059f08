/*
 * The Winsock form of the tests' IPv4 UDP socket: bound to a given address on a port the system
 * picks, sending to loopback only.
 */
#include "peer_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace pelk::test {

// WSAStartup has to come before any other Winsock call. Binding to port 0 lets the system choose,
// and getsockname fetches the choice for port_.
PeerSocket::PeerSocket(const char *address) : socket_(INVALID_SOCKET) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return;
  socket_ = s;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, address, &a.sin_addr);
  int len = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    port_ = ntohs(a.sin_port);
}

PeerSocket::~PeerSocket() {
  // Closed before WSACleanup, after which Winsock calls may no longer work.
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  WSACleanup();
}

// Blocks until a datagram comes. One longer than 2048 bytes is an error in Winsock, so it gives an
// empty string rather than a cut one.
std::string PeerSocket::Receive(std::uint32_t *from) {
  char buf[2048];
  sockaddr_in sender{};
  int len = sizeof sender;
  const int n = recvfrom(socket_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&sender), &len);
  if (from != nullptr) *from = sender.sin_addr.s_addr;
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

void PeerSocket::SendTo(std::uint16_t port, const std::string &bytes) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = LoopbackAddress();
  sendto(socket_, bytes.data(), static_cast<int>(bytes.size()), 0, reinterpret_cast<sockaddr *>(&to),
         sizeof to);
}

std::uint32_t LoopbackAddress() { return htonl(INADDR_LOOPBACK); }

}  // namespace pelk::test
