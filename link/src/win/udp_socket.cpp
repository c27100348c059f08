// Winsock side of the link's datagram socket. It behaves as the BSD one does:
// a second bind of the port fails, a datagram longer than the buffer is cut
// rather than lost, and an ICMP "port unreachable" from an earlier send does
// not end a later receive.
#include "pelk/udp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// After winsock2.h and windows.h, which it builds on.
#include <iphlpapi.h>

#include <cerrno>
#include <vector>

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

#ifndef IP_UNICAST_IF
// Missing from some MinGW-w64 headers; the value is Windows' own.
#define IP_UNICAST_IF 31
#endif

// An adapter found by its friendly name ("Ethernet 2") or its GUID name.
struct Interface {
  bool found = false;
  DWORD index = 0;
  std::uint32_t addr = 0;  // its first IPv4 address, network byte order; 0 if none
};

Interface FindInterface(const std::string &name) {
  Interface result;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG status = ERROR_BUFFER_OVERFLOW;
  for (int tries = 0; tries < 3 && status == ERROR_BUFFER_OVERFLOW; ++tries) {
    buffer.assign(size, 0);
    status = GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                  nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()), &size);
  }
  if (status != NO_ERROR) return result;
  std::wstring wide(name.size(), L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), &wide[0],
                                    static_cast<int>(wide.size()));
  wide.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  for (auto *a = reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()); a != nullptr; a = a->Next) {
    const bool byFriendlyName = a->FriendlyName != nullptr && !wide.empty() && wide == a->FriendlyName;
    const bool byGuidName = a->AdapterName != nullptr && name == a->AdapterName;
    if (!byFriendlyName && !byGuidName) continue;
    result.found = true;
    result.index = a->IfIndex;
    for (auto *u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      if (u->Address.lpSockaddr != nullptr && u->Address.lpSockaddr->sa_family == AF_INET) {
        result.addr = reinterpret_cast<const sockaddr_in *>(u->Address.lpSockaddr)->sin_addr.s_addr;
        break;
      }
    }
    break;
  }
  return result;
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
      const Interface where = FindInterface(*interfaceName);
      // The option takes the index in network byte order for IPv4.
      const DWORD index = htonl(where.index);
      if (!where.found || where.addr == 0 ||
          ::setsockopt(socket_, IPPROTO_IP, IP_UNICAST_IF, reinterpret_cast<const char *>(&index),
                       sizeof index) != 0) {
        result.status = OpenStatus::InterfaceFailed;
        result.error = where.found && where.addr != 0 ? ErrnoFromWinsock(WSAGetLastError()) : ENODEV;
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
  char text[256] = "";
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  std::string result(text, n);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
    result.pop_back();
  return result.empty() ? "Unknown error " + std::to_string(error) : result;
}

}  // namespace pelk
