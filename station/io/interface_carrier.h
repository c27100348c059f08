// The slot interface's link, asked of the system: a fixture's port (or its
// switch port's VLAN, where the switch passes link state on) goes down the
// moment a unit is pulled, long before silence says so. Linux: the
// interface's IFF_RUNNING; Windows: GetIfEntry2's media state.
#pragma once

#include <memory>
#include <string>

namespace pelk::station {

enum class Carrier { Unknown, Up, Down };

class InterfaceCarrier {
 public:
  virtual ~InterfaceCarrier() = default;
  virtual Carrier Read() = 0;  // never waits
};

// Null when the system cannot say for this interface.
std::unique_ptr<InterfaceCarrier> OpenInterfaceCarrier(const std::string &interfaceName);

}  // namespace pelk::station
