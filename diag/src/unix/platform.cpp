// Linux side of the diagnostics platform: getaddrinfo, an ICMP socket (the
// unprivileged echo socket where the kernel allows it, else a raw one) with a
// bounded wait (the link's readiness wait), CLOCK_MONOTONIC, and rtnetlink for the tables.
#include "diag/platform.h"

#include "diag/device_address.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <tuple>

namespace diag {
namespace {

class LinuxIcmpSocket : public RawIcmpSocket {
 public:
  // echo: an unprivileged echo socket (SOCK_DGRAM) rather than a raw one.
  LinuxIcmpSocket(int fd, bool echo) : fd_(fd), echo_(echo) {}
  ~LinuxIcmpSocket() override { Close(); }

  long SendTo(std::uint32_t addr, const void *data, std::size_t len) override {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = addr;
    return static_cast<long>(
        sendto(fd_, data, len, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to));
  }

  long Receive(void *buf, std::size_t capacity, int timeoutMs, int *error) override {
    const pelk::NativeSocket self = fd_;
    bool readable = false;
    const pelk::WaitResult waited = pelk::WaitReadable(&self, 1, timeoutMs, &readable);
    if (waited.status == pelk::WaitStatus::Interrupted || waited.status == pelk::WaitStatus::Failed) {
      *error = waited.error;
      return -1;
    }
    if (waited.status == pelk::WaitStatus::TimedOut) return kReceiveTimedOut;
    sockaddr_in from{};  // the sender is not looked at
    socklen_t fromLen = sizeof from;
    ssize_t got = recvfrom(fd_, buf, capacity, 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
    if (got < 0) {
      *error = errno;
      return -1;
    }
    return static_cast<long>(got);
  }

  void Close() override {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  pelk::NativeSocket Handle() const override { return fd_ < 0 ? pelk::kNoSocket : fd_; }

  // The echo socket's identifier is its local "port", chosen by the kernel
  // at the first send.
  EchoRoute Route() const override {
    EchoRoute route;
    if (!echo_) return route;
    route.ipHeader = false;
    route.kernelIdentifier = true;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (fd_ >= 0 && getsockname(fd_, reinterpret_cast<sockaddr *>(&local), &length) == 0)
      std::memcpy(route.identifier, &local.sin_port, sizeof route.identifier);
    return route;
  }

 private:
  int fd_;
  bool echo_;
};

// Sends one rtnetlink dump request and hands every answer message to onMessage.
// NLMSG_OK's test, written out: the macro compares the unsigned nlmsg_len
// with the signed remaining length, which clang rejects under -Wsign-compare.
bool MessageFits(const nlmsghdr *m, int left) {
  return left >= static_cast<int>(sizeof(nlmsghdr)) && m->nlmsg_len >= sizeof(nlmsghdr) &&
         m->nlmsg_len <= static_cast<unsigned>(left);
}

bool NetlinkDump(std::uint16_t type, unsigned char family,
                 const std::function<void(const nlmsghdr *)> &onMessage) {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return false;
  struct {
    nlmsghdr header;
    rtgenmsg body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.body.rtgen_family = family;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0) {
    close(fd);
    return false;
  }
  std::vector<char> buffer(32768);
  bool ok = false;
  for (bool done = false; !done;) {
    sockaddr_nl from{};
    socklen_t fromLength = sizeof from;
    ssize_t got = recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (from.nl_pid != 0) continue;  // only the kernel answers a dump
    int left = static_cast<int>(got);
    for (const nlmsghdr *m = reinterpret_cast<const nlmsghdr *>(buffer.data()); MessageFits(m, left);
         m = NLMSG_NEXT(m, left)) {
      if (m->nlmsg_type == NLMSG_DONE) {
        ok = true;
        done = true;
        break;
      }
      if (m->nlmsg_type == NLMSG_ERROR) {
        done = true;
        break;
      }
      onMessage(m);
    }
  }
  close(fd);
  return ok;
}

void ReadNeighbour(const nlmsghdr *m, std::vector<NeighbourRow> *rows) {
  if (m->nlmsg_type != RTM_NEWNEIGH || m->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) return;
  const ndmsg *nd = static_cast<const ndmsg *>(NLMSG_DATA(m));
  if (nd->ndm_family != AF_INET) return;
  NeighbourRow row;
  row.ifIndex = static_cast<std::uint32_t>(nd->ndm_ifindex);
  row.type = NeighbourTypeFromState(nd->ndm_state);
  bool haveAddr = false;
  int left = static_cast<int>(m->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
  for (const rtattr *a = reinterpret_cast<const rtattr *>(reinterpret_cast<const char *>(nd) + NLMSG_ALIGN(sizeof(ndmsg)));
       RTA_OK(a, left); a = RTA_NEXT(a, left)) {
    std::size_t len = RTA_PAYLOAD(a);
    if (a->rta_type == NDA_DST && len == 4) {
      std::memcpy(&row.addr, RTA_DATA(a), 4);
      haveAddr = true;
    } else if (a->rta_type == NDA_LLADDR) {
      row.hwLength = static_cast<std::uint32_t>(std::min<std::size_t>(len, sizeof row.hw));
      std::memcpy(row.hw, RTA_DATA(a), row.hwLength);
    }
  }
  if (haveAddr) rows->push_back(row);
}

void ReadInterfaceAddress(const nlmsghdr *m, std::vector<InterfaceAddressRow> *rows) {
  if (m->nlmsg_type != RTM_NEWADDR || m->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return;
  const ifaddrmsg *ifa = static_cast<const ifaddrmsg *>(NLMSG_DATA(m));
  if (ifa->ifa_family != AF_INET) return;
  InterfaceAddressRow row;
  row.ifIndex = ifa->ifa_index;
  bool haveLocal = false, haveAddress = false;
  std::uint32_t local = 0, address = 0;
  int left = static_cast<int>(m->nlmsg_len - NLMSG_LENGTH(sizeof(ifaddrmsg)));
  for (const rtattr *a = reinterpret_cast<const rtattr *>(reinterpret_cast<const char *>(ifa) + NLMSG_ALIGN(sizeof(ifaddrmsg)));
       RTA_OK(a, left); a = RTA_NEXT(a, left)) {
    if (RTA_PAYLOAD(a) != 4) continue;
    if (a->rta_type == IFA_LOCAL) {
      std::memcpy(&local, RTA_DATA(a), 4);
      haveLocal = true;
    } else if (a->rta_type == IFA_ADDRESS) {
      std::memcpy(&address, RTA_DATA(a), 4);
      haveAddress = true;
    }
  }
  // On point-to-point links IFA_ADDRESS is the peer; IFA_LOCAL is ours.
  if (!haveLocal && !haveAddress) return;
  row.addr = haveLocal ? local : address;
  rows->push_back(row);
}

class LinuxPlatform : public NetPlatform {
 public:
  bool ResolveIPv4(const std::string &name, std::uint32_t *addr) override {
    *addr = ResolveDeviceAddress(name);
    return *addr != 0;
  }

  int IcmpProtocol() override {
    protoent entry{};
    protoent *result = nullptr;
    char scratch[1024];
    if (getprotobyname_r("icmp", &entry, scratch, sizeof scratch, &result) == 0 && result != nullptr)
      return result->p_proto;
    return 1;
  }

  std::unique_ptr<RawIcmpSocket> OpenRawIcmp(int protocol) override {
    int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, protocol);
    if (fd < 0) return nullptr;
    return std::make_unique<LinuxIcmpSocket>(fd, false);
  }

  // The kernel opens an echo socket for groups in net.ipv4.ping_group_range
  // and refuses it (EACCES) otherwise; older kernels do not know it.
  std::unique_ptr<RawIcmpSocket> OpenIcmpEcho(int protocol) override {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
    if (fd >= 0) return std::make_unique<LinuxIcmpSocket>(fd, true);
    return OpenRawIcmp(protocol);
  }

  int InterruptedCallCode() const override { return EINTR; }

  std::uint32_t TickMs() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                       static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
  }

  bool NeighbourTable(std::vector<NeighbourRow> *rows) override {
    rows->clear();
    if (!NetlinkDump(RTM_GETNEIGH, AF_INET, [rows](const nlmsghdr *m) { ReadNeighbour(m, rows); }))
      return false;
    SortNeighbourRows(rows);
    return !rows->empty();
  }

  bool InterfaceAddressTable(std::vector<InterfaceAddressRow> *rows) override {
    rows->clear();
    if (!NetlinkDump(RTM_GETADDR, AF_INET, [rows](const nlmsghdr *m) { ReadInterfaceAddress(m, rows); }))
      return false;
    SortInterfaceAddressRows(rows);
    return true;
  }
};

NetPlatform *g_override = nullptr;

}  // namespace

std::uint32_t NeighbourTypeFromState(std::uint16_t nudState) {
  if (nudState & (NUD_PERMANENT | NUD_NOARP)) return kNeighbourStatic;
  if (nudState & (NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE)) return kNeighbourDynamic;
  if (nudState & (NUD_INCOMPLETE | NUD_FAILED)) return kNeighbourInvalid;
  return kNeighbourOther;
}

void SortNeighbourRows(std::vector<NeighbourRow> *rows) {
  std::stable_sort(rows->begin(), rows->end(), [](const NeighbourRow &a, const NeighbourRow &b) {
    return std::make_tuple(a.ifIndex, ntohl(a.addr)) < std::make_tuple(b.ifIndex, ntohl(b.addr));
  });
}

void SortInterfaceAddressRows(std::vector<InterfaceAddressRow> *rows) {
  std::stable_sort(rows->begin(), rows->end(), [](const InterfaceAddressRow &a, const InterfaceAddressRow &b) {
    return std::make_tuple(a.ifIndex, ntohl(a.addr)) < std::make_tuple(b.ifIndex, ntohl(b.addr));
  });
}

NetPlatform &Platform() {
  static LinuxPlatform system;
  return g_override != nullptr ? *g_override : system;
}

void SetPlatform(NetPlatform *platform) { g_override = platform; }

}  // namespace diag
