// Winsock side of the link's datagram socket. It behaves as the BSD one does:
// a second bind of the port fails, a datagram longer than the buffer is cut
// rather than lost, and an ICMP "port unreachable" from an earlier send does
// not end a later receive.
#include "pelk/udp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cerrno>

#include "pelk/network_interface.h"
#include "pelk/win/windows_text.h"

namespace pelk {

namespace {

#ifndef SIO_UDP_CONNRESET
// Missing from some MinGW-w64 headers; the value is Windows' own.
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

// Winsock codes that have a BSD counterpart become errno values, so the
// caller reports them in the same words on every platform.
int ErrnoFromWinsock(int code) {
  switch (code) {
    case WSAEADDRINUSE: return EADDRINUSE;
    case WSAEADDRNOTAVAIL: return EADDRNOTAVAIL;
    case WSAEACCES: return EACCES;
    case WSAEAFNOSUPPORT: return EAFNOSUPPORT;
    case WSAEPROTONOSUPPORT: return EPROTONOSUPPORT;
    case WSAEMFILE: return EMFILE;
    case WSAENOBUFS: return ENOBUFS;
    case WSAENETDOWN: return ENETDOWN;
    default: return code;
  }
}

class WinsockUdpSocket : public UdpSocket {
 public:
  ~WinsockUdpSocket() override { Close(); }

  OpenResult Open(std::uint16_t localPort) override { return OpenBound(nullptr, localPort); }

  // Windows has no receive filter by interface: the socket is bound to the
  // interface's own IPv4 address (so sockets of different interfaces share
  // the port), and IP_UNICAST_IF sends through the interface whatever the
  // route table says. Interfaces must therefore have distinct addresses.
  OpenResult OpenOnInterface(const std::string &interfaceName, std::uint16_t localPort) override {
    return OpenBound(&interfaceName, localPort);
  }

  std::uint16_t LocalPort() const override {
    sockaddr_in local{};
    int len = sizeof local;
    if (socket_ == INVALID_SOCKET ||
        ::getsockname(socket_, reinterpret_cast<sockaddr *>(&local), &len) != 0)
      return 0;
    return ntohs(local.sin_port);
  }

  void SendTo(std::uint32_t addr, std::uint16_t port, const void *data, std::size_t len) override {
    if (socket_ == INVALID_SOCKET) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = addr;
    (void)::sendto(socket_, static_cast<const char *>(data), static_cast<int>(len), 0,
                   reinterpret_cast<sockaddr *>(&to), sizeof to);
  }

  long Receive(void *buf, std::size_t capacity, Sender *from) override {
    if (socket_ == INVALID_SOCKET) return -1;
    sockaddr_in sender{};
    int len = sizeof sender;
    int n = ::recvfrom(socket_, static_cast<char *>(buf), static_cast<int>(capacity), 0,
                       reinterpret_cast<sockaddr *>(&sender), &len);
    if (n == SOCKET_ERROR) {
      // Winsock fills the buffer and reports the rest as lost.
      if (WSAGetLastError() != WSAEMSGSIZE) return -1;
      n = static_cast<int>(capacity);
    }
    if (from != nullptr) *from = {sender.sin_addr.s_addr, ntohs(sender.sin_port)};
    return static_cast<long>(n);
  }

  bool RaiseReceiveBuffer(std::size_t bytes) override {
    if (socket_ == INVALID_SOCKET) return false;
    int current = 0;
    int len = sizeof current;
    const bool known = ::getsockopt(socket_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char *>(&current), &len) == 0;
    if (known && static_cast<std::size_t>(current) >= bytes) return false;
    const int wanted = bytes > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(bytes);
    return ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&wanted), sizeof wanted) == 0;
  }

  bool WaitReadable(int timeoutMs) override {
    if (socket_ == INVALID_SOCKET) return false;
    const NativeSocket self = Handle();
    bool readable = false;
    return pelk::WaitReadable(&self, 1, timeoutMs, &readable).status == WaitStatus::Ready && readable;
  }

  void Close() override {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    socket_ = INVALID_SOCKET;
    if (libraryStarted_) WSACleanup();
    libraryStarted_ = false;
  }

  NativeSocket Handle() const override {
    return socket_ == INVALID_SOCKET ? kNoSocket : static_cast<NativeSocket>(socket_);
  }

 private:
  OpenResult OpenBound(const std::string *interfaceName, std::uint16_t localPort) {
    OpenResult result;
    Close();
    WSADATA data;
    const int started = WSAStartup(MAKEWORD(2, 2), &data);
    if (started != 0) {
      result.status = OpenStatus::SocketFailed;
      result.error = ErrnoFromWinsock(started);
      return result;
    }
    libraryStarted_ = true;
    socket_ = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (socket_ == INVALID_SOCKET) {
      result.status = OpenStatus::SocketFailed;
      result.error = ErrnoFromWinsock(WSAGetLastError());
      Close();
      return result;
    }
    // Nobody else may take the port over while we hold it.
    BOOL exclusive = TRUE;
    ::setsockopt(socket_, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&exclusive),
                 sizeof exclusive);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(localPort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (interfaceName != nullptr) {
      NetworkInterface where;
      int error = ENODEV;
      if (!FindNetworkInterface(*interfaceName, &where) || where.addr == 0 ||
          !TieSocketToInterface(Handle(), *interfaceName, &error)) {
        result.status = OpenStatus::InterfaceFailed;
        result.error = error;
        Close();
        return result;
      }
      local.sin_addr.s_addr = where.addr;
    }
    u_long nonBlocking = 1;
    if (::bind(socket_, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        ::ioctlsocket(socket_, FIONBIO, &nonBlocking) != 0) {
      result.status = OpenStatus::BindFailed;
      result.error = ErrnoFromWinsock(WSAGetLastError());
      Close();
      return result;
    }
    BOOL reportReset = FALSE;
    DWORD unused = 0;
    ::WSAIoctl(socket_, SIO_UDP_CONNRESET, &reportReset, sizeof reportReset, nullptr, 0, &unused,
               nullptr, nullptr);
    result.status = OpenStatus::Ok;
    return result;
  }

  SOCKET socket_ = INVALID_SOCKET;
  bool libraryStarted_ = false;
};

}  // namespace

std::unique_ptr<UdpSocket> MakeSystemUdpSocket() { return std::make_unique<WinsockUdpSocket>(); }

std::string SocketErrorText(int error) {
  // The C library's words for the errors above, as Linux gives them.
  switch (error) {
    case EADDRINUSE: return "Address already in use";
    case EADDRNOTAVAIL: return "Cannot assign requested address";
    case EACCES: return "Permission denied";
    case EAFNOSUPPORT: return "Address family not supported by protocol";
    case EPROTONOSUPPORT: return "Protocol not supported";
    case EMFILE: return "Too many open files";
    case ENOBUFS: return "No buffer space available";
    case ENETDOWN: return "Network is down";
    case ENODEV: return "No such device";
    default: break;
  }
  const std::string words = WindowsErrorWords(static_cast<DWORD>(error));
  return words.empty() ? "Unknown error " + std::to_string(error) : words;
}

}  // namespace pelk
