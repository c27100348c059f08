#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// After winsock2.h and windows.h, which they build on.
#include <iphlpapi.h>
#include <netioapi.h>

#include "interface_carrier.h"
#include "pelk/network_interface.h"

namespace pelk::station {
namespace {

class MediaStateCarrier : public InterfaceCarrier {
 public:
  explicit MediaStateCarrier(NET_IFINDEX index) : index_(index) {}

  Carrier Read() override {
    MIB_IF_ROW2 row{};
    row.InterfaceIndex = index_;
    if (GetIfEntry2(&row) != NO_ERROR) return Carrier::Unknown;
    switch (row.MediaConnectState) {
      case MediaConnectStateConnected: return Carrier::Up;
      case MediaConnectStateDisconnected: return Carrier::Down;
      default: return Carrier::Unknown;
    }
  }

 private:
  NET_IFINDEX index_;
};

}  // namespace

std::unique_ptr<InterfaceCarrier> OpenInterfaceCarrier(const std::string &interfaceName) {
  NetworkInterface found;
  if (!FindNetworkInterface(interfaceName, &found)) return nullptr;
  return std::make_unique<MediaStateCarrier>(static_cast<NET_IFINDEX>(found.index));
}

}  // namespace pelk::station
