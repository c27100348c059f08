// Windows side of the diagnostics platform: Winsock (started and stopped as
// the ping asks), a raw ICMP socket with a bounded wait (the link's readiness wait), GetTickCount, and
// the IP Helper tables GetIpNetTable and GetIpAddrTable.
#include "diag/platform.h"

#include "diag/device_address.h"
#include "socket_headers.h"

#include <windows.h>
// After windows.h and winsock2.h, which it builds on.
#include <iphlpapi.h>

#include <vector>

namespace diag {
namespace {

// Sole owner of its SOCKET: the destructor closes it through Close(), which may also be called
// earlier.
class WinsockRawIcmpSocket : public RawIcmpSocket {
 public:
  explicit WinsockRawIcmpSocket(SOCKET s) : socket_(s) {}
  ~WinsockRawIcmpSocket() override { Close(); }

  long SendTo(std::uint32_t addr, const void *data, std::size_t len) override {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // addr is already in network byte order and goes in unconverted.
    to.sin_addr.s_addr = addr;
    const int sent = sendto(socket_, static_cast<const char *>(data), static_cast<int>(len), 0,
                            reinterpret_cast<const sockaddr *>(&to), sizeof to);
    return sent == SOCKET_ERROR ? -1 : sent;
  }

  // Waits first, then reads at most one datagram. Returns its byte count, kReceiveTimedOut with
  // *error untouched, or -1 with *error set.
  long Receive(void *buf, std::size_t capacity, int timeoutMs, int *error) override {
    const pelk::NativeSocket self = Handle();
    bool readable = false;
    const pelk::WaitResult waited = pelk::WaitReadable(&self, 1, timeoutMs, &readable);
    if (waited.status == pelk::WaitStatus::Interrupted || waited.status == pelk::WaitStatus::Failed) {
      *error = waited.error;
      return -1;
    }
    if (waited.status == pelk::WaitStatus::TimedOut) return kReceiveTimedOut;
    sockaddr_in from{};  // the sender is not looked at
    int fromLen = sizeof from;
    const int got = recvfrom(socket_, static_cast<char *>(buf), static_cast<int>(capacity), 0,
                             reinterpret_cast<sockaddr *>(&from), &fromLen);
    // Winsock also fails a datagram larger than capacity (WSAEMSGSIZE), so an oversized one ends
    // here as -1, not as a truncated count.
    if (got == SOCKET_ERROR) {
      *error = WSAGetLastError();
      return -1;
    }
    return got;
  }

  void Close() override {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    // Resetting the handle makes a second Close(), such as the destructor's, do nothing; Windows
    // could by then have given the old value to another socket.
    socket_ = INVALID_SOCKET;
  }

  pelk::NativeSocket Handle() const override {
    return socket_ == INVALID_SOCKET ? pelk::kNoSocket : static_cast<pelk::NativeSocket>(socket_);
  }

 private:
  SOCKET socket_;
};

// The IP Helper's two-step fetch: ask for the size, then fill a buffer of it.
template <typename Fetch>
bool FetchTable(Fetch fetch, std::vector<unsigned char> *buffer) {
  ULONG size = 0;
  // With no buffer, only "insufficient buffer" means there are rows to fetch; any other answer,
  // such as no data, ends as false.
  if (fetch(nullptr, &size) != ERROR_INSUFFICIENT_BUFFER || size == 0) return false;
  buffer->assign(size, 0);
  // If the table outgrew size between the two calls, this fetch fails too and the caller gets
  // false; there is no retry.
  return fetch(buffer->data(), &size) == NO_ERROR;
}

class WindowsPlatform : public NetPlatform {
 public:
  void SocketLibraryStart() override {
    WSADATA data;
    (void)WSAStartup(MAKEWORD(1, 1), &data);  // the result is not examined
  }

  void SocketLibraryStop() override { WSACleanup(); }

  bool ResolveIPv4(const std::string &name, std::uint32_t *addr) override {
    *addr = ResolveDeviceAddress(name);
    return *addr != 0;
  }

  int IcmpProtocol() override {
    const protoent *entry = getprotobyname("icmp");
    // Without a protocol database entry, 1 is used, the assigned protocol number of ICMP.
    return entry != nullptr ? entry->p_proto : 1;
  }

  std::unique_ptr<RawIcmpSocket> OpenRawIcmp(int protocol) override {
    const SOCKET s = socket(AF_INET, SOCK_RAW, protocol);
    // Windows refuses raw sockets to processes without administrator rights, so null is an
    // ordinary outcome here.
    if (s == INVALID_SOCKET) return nullptr;
    return std::make_unique<WinsockRawIcmpSocket>(s);
  }

  int InterruptedCallCode() const override { return WSAEINTR; }

  // Wraps to 0 after about 49.7 days. Unsigned subtraction still gives the elapsed time: from
  // 4294967291 to 5 is 10 ms.
  std::uint32_t TickMs() override { return GetTickCount(); }

  // The rows in the order the sort flag gives; the type values are the
  // listing's own (MIB_IPNET_TYPE_OTHER 1 ... MIB_IPNET_TYPE_STATIC 4).
  bool NeighbourTable(std::vector<NeighbourRow> *rows) override {
    // Cleared before fetching, so a failure leaves no rows from an earlier call.
    rows->clear();
    std::vector<unsigned char> buffer;
    if (!FetchTable([](void *b, ULONG *size) { return GetIpNetTable(static_cast<PMIB_IPNETTABLE>(b), size, TRUE); },
                    &buffer))
      return false;
    const auto *table = reinterpret_cast<const MIB_IPNETTABLE *>(buffer.data());
    // The table is declared with one row, but dwNumEntries rows follow in the buffer.
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_IPNETROW &r = table->table[i];
      NeighbourRow row;
      row.ifIndex = r.dwIndex;
      // A longer reported length is cut to the size of row.hw, which bounds the copy below; an
      // Ethernet length of 6 copies six bytes.
      row.hwLength = r.dwPhysAddrLen <= sizeof row.hw ? r.dwPhysAddrLen : sizeof row.hw;
      for (std::uint32_t b = 0; b < row.hwLength; ++b) row.hw[b] = r.bPhysAddr[b];
      row.addr = r.dwAddr;
      row.type = r.dwType;
      rows->push_back(row);
    }
    // A fetched table without rows also returns false, unlike InterfaceAddressTable, which returns
    // true for one.
    return !rows->empty();
  }

  bool InterfaceAddressTable(std::vector<InterfaceAddressRow> *rows) override {
    rows->clear();
    std::vector<unsigned char> buffer;
    if (!FetchTable([](void *b, ULONG *size) { return GetIpAddrTable(static_cast<PMIB_IPADDRTABLE>(b), size, TRUE); },
                    &buffer))
      return false;
    const auto *table = reinterpret_cast<const MIB_IPADDRTABLE *>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      InterfaceAddressRow row;
      row.addr = table->table[i].dwAddr;
      row.ifIndex = table->table[i].dwIndex;
      rows->push_back(row);
    }
    return true;
  }
};

// Borrowed, never deleted here; null selects the Windows implementation.
NetPlatform *g_override = nullptr;

}  // namespace

NetPlatform &Platform() {
  // Built on the first call, even when an override is set, and kept until the program ends.
  static WindowsPlatform system;
  return g_override != nullptr ? *g_override : system;
}

// The object must outlive its use through Platform(); passing null brings back the Windows one.
void SetPlatform(NetPlatform *platform) { g_override = platform; }

}  // namespace diag
