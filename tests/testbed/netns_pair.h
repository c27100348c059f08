// Two network namespaces joined by a veth pair, made for one test and
// removed again in the destructor (also when the test fails).
//   host ns:   198.18.N.1/24  (the program under test)
//   device ns: 198.18.N.2/24 and 198.18.N.3/24  (pelk-sim, foreign sender)
//              and, when asked for, 198.18.N.10 onwards: one address per
//              simulated device of a many-device pelk-sim
// N (1..254) is held through an flock'ed file under /run/pelk-testbed, so
// parallel tests and ctest processes never share one; namespaces left with
// the same N by a crashed run are removed before the pair is made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelk::testbed {

// True when this process can create network namespaces (root, `ip netns`
// usable, unshare of a network namespace allowed); otherwise *why says why.
bool NamespacesAvailable(std::string *why);

class NetnsPair {
 public:
  static constexpr int kFirstDeviceHost = 10;
  static constexpr int kMaxDevices = 254 - kFirstDeviceHost + 1;

  // devices: how many addresses 198.18.N.10 .. 198.18.N.(10 + devices - 1)
  // the device namespace gets besides .2 and .3 (0 to kMaxDevices).
  explicit NetnsPair(int devices = 0);
  ~NetnsPair();
  NetnsPair(const NetnsPair &) = delete;
  NetnsPair &operator=(const NetnsPair &) = delete;

  bool Ok() const { return ok_; }
  const std::string &Error() const { return error_; }

  int Index() const { return n_; }
  const std::string &HostNs() const { return hostNs_; }
  const std::string &DeviceNs() const { return deviceNs_; }
  std::string HostAddr() const { return Addr(1); }
  std::string DeviceAddr() const { return Addr(2); }
  std::string ForeignAddr() const { return Addr(3); }
  // The i-th of the extra device addresses (from 0), and all of them.
  std::string DeviceAddr(int i) const { return Addr(kFirstDeviceHost + i); }
  std::vector<std::string> DeviceAddrs() const;

 private:
  std::string Addr(int host) const;
  bool Create();
  bool AddDeviceAddrs();
  void Remove();

  int devices_ = 0;
  int n_ = 0;
  int lockFd_ = -1;
  bool ok_ = false;
  std::string error_;
  std::string hostNs_;
  std::string deviceNs_;
};

// Moves the calling thread into a named namespace until the scope ends.
// Sockets made inside keep that namespace afterwards.
class NetnsScope {
 public:
  explicit NetnsScope(const std::string &ns);
  ~NetnsScope();
  NetnsScope(const NetnsScope &) = delete;
  NetnsScope &operator=(const NetnsScope &) = delete;
  bool Ok() const { return ok_; }

 private:
  int savedFd_ = -1;
  bool ok_ = false;
};

// A UDP socket in namespace ns bound to addr:port ("" = any, 0 = any port),
// with a receive timeout; -1 on failure. The caller closes it.
int OpenUdpSocketIn(const std::string &ns, const std::string &addr, std::uint16_t port,
                    int receiveTimeoutMs = 2000);

}  // namespace pelk::testbed
