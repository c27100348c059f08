/*
 * Tells whether an interface's link is up by asking the kernel for its flags at each Read; the UDP
 * socket only carries the ioctl and sends nothing.
 */
#include "interface_carrier.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace pelk::station {
namespace {

class IoctlCarrier : public InterfaceCarrier {
 public:
  IoctlCarrier(int fd, const std::string &name) : fd_(fd), name_(name) {}
  ~IoctlCarrier() override { ::close(fd_); }

  Carrier Read() override {
    ifreq request{};
    std::strncpy(request.ifr_name, name_.c_str(), IFNAMSIZ - 1);
    if (::ioctl(fd_, SIOCGIFFLAGS, &request) != 0) return Carrier::Unknown;
    // IFF_RUNNING follows the operational state: carrier, and the peer up.
    const bool running = (request.ifr_flags & IFF_UP) != 0 && (request.ifr_flags & IFF_RUNNING) != 0;
    return running ? Carrier::Up : Carrier::Down;
  }

 private:
  int fd_;
  std::string name_;
};

}  // namespace

std::unique_ptr<InterfaceCarrier> OpenInterfaceCarrier(const std::string &interfaceName) {
  // IFNAMSIZ counts the closing zero: with its value of 16, a name of 15 characters passes and one
  // of 16 is refused, since Read would cut it short and ask about another name.
  if (interfaceName.empty() || interfaceName.size() >= IFNAMSIZ) return nullptr;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  return std::make_unique<IoctlCarrier>(fd, interfaceName);
}

}  // namespace pelk::station
