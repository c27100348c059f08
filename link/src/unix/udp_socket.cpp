#include "pelk/udp_socket.h"

#include "pelk/network_interface.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pelk {

namespace {

class PosixUdpSocket : public UdpSocket {
 public:
  ~PosixUdpSocket() override { Close(); }

  OpenResult Open(std::uint16_t localPort) override { return OpenBound(nullptr, localPort); }

  OpenResult OpenOnInterface(const std::string &interfaceName, std::uint16_t localPort) override {
    return OpenBound(&interfaceName, localPort);
  }

  std::uint16_t LocalPort() const override {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // After opening with port 0 this gives the port the kernel chose; 0 means closed or failed.
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr *>(&local), &len) != 0) return 0;
    return ntohs(local.sin_port);
  }

  // addr is already in network byte order while port is in host order. A failed send is not
  // reported, so to the caller it looks like a lost datagram.
  void SendTo(std::uint32_t addr, std::uint16_t port, const void *data, std::size_t len) override {
    if (fd_ < 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = addr;
    (void)::sendto(fd_, data, len, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
  }

  long Receive(void *buf, std::size_t capacity, Sender *from) override {
    if (fd_ < 0) return -1;
    sockaddr_in sender{};
    socklen_t len = sizeof sender;
    const ssize_t n = ::recvfrom(fd_, buf, capacity, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr *>(&sender), &len);
    // An empty queue and a real error both give -1; 0 is an empty datagram, which still fills in
    // from.
    if (n < 0) return -1;
    if (from != nullptr) *from = {sender.sin_addr.s_addr, ntohs(sender.sin_port)};
    return static_cast<long>(n);
  }

  // recvmmsg: one system call for a wake's datagrams.
  std::size_t ReceiveMany(ReceivedDatagram *places, std::size_t count) override {
    if (fd_ < 0 || count == 0) return 0;
    constexpr std::size_t kBatch = 64;
    mmsghdr messages[kBatch];
    iovec vectors[kBatch];
    sockaddr_in senders[kBatch];
    std::size_t taken = 0;
    while (taken < count) {
      const std::size_t batch = std::min(kBatch, count - taken);
      for (std::size_t i = 0; i < batch; ++i) {
        vectors[i] = {places[taken + i].buf, places[taken + i].capacity};
        messages[i] = {};
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_namelen = sizeof senders[i];
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
      }
      const int n = ::recvmmsg(fd_, messages, static_cast<unsigned>(batch), MSG_DONTWAIT, nullptr);
      if (n <= 0) break;
      for (int i = 0; i < n; ++i) {
        ReceivedDatagram &d = places[taken + static_cast<std::size_t>(i)];
        d.length = static_cast<long>(messages[i].msg_len);
        d.from = {senders[i].sin_addr.s_addr, ntohs(senders[i].sin_port)};
      }
      taken += static_cast<std::size_t>(n);
      if (static_cast<std::size_t>(n) < batch) break;
    }
    return taken;
  }

  bool RaiseReceiveBuffer(std::size_t bytes) override {
    if (fd_ < 0) return false;
    int current = 0;
    socklen_t len = sizeof current;
    const bool known = ::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &current, &len) == 0;
    if (known && static_cast<std::size_t>(current) >= bytes) return false;
    // The kernel caps it at net.core.rmem_max.
    const int wanted = bytes > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(bytes);
    return ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted) == 0;
  }

  bool WaitReadable(int timeoutMs) override {
    if (fd_ < 0) return false;
    const NativeSocket self = fd_;
    bool readable = false;
    // A pending socket error also counts as readable, so Receive may still return -1 after true. A
    // negative timeout polls once without waiting.
    return pelk::WaitReadable(&self, 1, timeoutMs, &readable).status == WaitStatus::Ready && readable;
  }

  void Close() override {
    if (fd_ >= 0) ::close(fd_);
    // Resetting makes a second Close harmless; otherwise it could close a descriptor number since
    // reused elsewhere.
    fd_ = -1;
  }

  NativeSocket Handle() const override { return fd_ < 0 ? kNoSocket : fd_; }

 private:
  // The kernel tells apart sockets tied to different devices when it checks
  // a bind, so several may hold one port with neither SO_REUSEADDR nor
  // SO_REUSEPORT: those would let a second socket on the same interface, or
  // another program, share (REUSEPORT: split) the unit's replies. The tie
  // must come before the bind.
  OpenResult OpenBound(const std::string *interfaceName, std::uint16_t localPort) {
    OpenResult result;
    Close();
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      result.status = OpenStatus::SocketFailed;
      result.error = errno;
      return result;
    }
    if (interfaceName != nullptr && !TieSocketToInterface(fd_, *interfaceName, &result.error)) {
      result.status = OpenStatus::InterfaceFailed;
      Close();
      return result;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(localPort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK) != 0) {
      result.status = OpenStatus::BindFailed;
      // Saved before Close, whose own system call may overwrite errno.
      result.error = errno;
      Close();
      return result;
    }
    result.status = OpenStatus::Ok;
    return result;
  }

  int fd_ = -1;
};

}  // namespace

std::unique_ptr<UdpSocket> MakeSystemUdpSocket() { return std::make_unique<PosixUdpSocket>(); }

std::string SocketErrorText(int error) { return std::strerror(error); }

}  // namespace pelk
