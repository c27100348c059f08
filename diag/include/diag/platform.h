// The operating-system calls the diagnostics need (name lookup, an ICMP
// socket, a millisecond tick, the neighbour and interface address tables),
// behind an interface so tests can put a scripted platform in its place.
// One implementation per platform: src/unix/, src/win/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "diag/icmp_echo.h"
#include "pelk/readiness.h"

namespace diag {

// Neighbour entry types as the listing shows them.
enum NeighbourType : std::uint32_t {
  kNeighbourOther = 1,
  kNeighbourInvalid = 2,
  kNeighbourDynamic = 3,
  kNeighbourStatic = 4,
};

struct NeighbourRow {
  std::uint32_t ifIndex = 0;
  std::uint32_t hwLength = 0;  // valid bytes of hw, 0..8
  std::uint8_t hw[8] = {};
  std::uint32_t addr = 0;  // network byte order
  std::uint32_t type = kNeighbourOther;
};

struct InterfaceAddressRow {
  std::uint32_t addr = 0;  // network byte order
  std::uint32_t ifIndex = 0;
};

// Result of RawIcmpSocket::Receive when the wait ended without a datagram.
constexpr long kReceiveTimedOut = -2;

// An ICMP socket: a raw one, or Linux's unprivileged echo socket.
class RawIcmpSocket {
 public:
  virtual ~RawIcmpSocket() = default;
  // addr in network byte order. Returns the bytes sent, or -1.
  virtual long SendTo(std::uint32_t addr, const void *data, std::size_t len) = 0;
  // Waits at most timeoutMs for one datagram (with its IPv4 header where
  // Route() says so). Returns its length, kReceiveTimedOut, or -1 with
  // *error set to the error code.
  virtual long Receive(void *buf, std::size_t capacity, int timeoutMs, int *error) = 0;
  virtual void Close() = 0;
  // How replies arrive on this socket and what the kernel did to the
  // request; asked after the send. A raw socket's is the default.
  virtual EchoRoute Route() const { return EchoRoute{}; }
  // The system's socket, for a wait over several sockets at once
  // (pelk/readiness.h); kNoSocket for a scripted one.
  virtual pelk::NativeSocket Handle() const { return pelk::kNoSocket; }
};

class NetPlatform {
 public:
  virtual ~NetPlatform() = default;
  // The socket library's start and stop; nothing to do on Linux.
  virtual void SocketLibraryStart() {}
  virtual void SocketLibraryStop() {}
  // Dotted IPv4 address or host name; *addr receives the first IPv4 address
  // (network byte order). False when the name does not resolve.
  virtual bool ResolveIPv4(const std::string &name, std::uint32_t *addr) = 0;
  // Protocol number of "icmp"; 1 when the lookup finds nothing.
  virtual int IcmpProtocol() = 0;
  // A raw ICMP socket; null when it cannot be opened (no rights, say).
  virtual std::unique_ptr<RawIcmpSocket> OpenRawIcmp(int protocol) = 0;
  // The socket the ping uses: where the system offers unprivileged echo
  // sockets, one of those, else the raw socket. Null when neither opens.
  virtual std::unique_ptr<RawIcmpSocket> OpenIcmpEcho(int protocol) { return OpenRawIcmp(protocol); }
  // The error code of an interrupted call.
  virtual int InterruptedCallCode() const = 0;
  // Milliseconds from an arbitrary start, wrapping at 2^32.
  virtual std::uint32_t TickMs() = 0;
  // IPv4 neighbours ordered by interface index, then address. False when the
  // table cannot be read or is empty.
  virtual bool NeighbourTable(std::vector<NeighbourRow> *rows) = 0;
  // IPv4 interface addresses ordered by interface index, then address.
  virtual bool InterfaceAddressTable(std::vector<InterfaceAddressRow> *rows) = 0;
};

// The platform the diagnostics use: the system's unless a test set another.
NetPlatform &Platform();
// Tests put their own platform in place; nullptr restores the system's.
void SetPlatform(NetPlatform *platform);

// Linux neighbour state (NUD_*) to the listing's type.
std::uint32_t NeighbourTypeFromState(std::uint16_t nudState);
// Orders rows by interface index, then address, keeping rows of one
// interface adjacent.
void SortNeighbourRows(std::vector<NeighbourRow> *rows);
void SortInterfaceAddressRows(std::vector<InterfaceAddressRow> *rows);

}  // namespace diag
