// Everything the station's engine takes from the world: its clocks, the
// readiness wait, the slots' sockets and probers, power commands, the log's
// storage and the log folder's lock. The engine is handed one; the system's
// is the default, and tests hand in a fake whose clock moves only when the
// engine waits, so the whole station runs on a fake clock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "interface_carrier.h"
#include "log_lock.h"
#include "log_storage.h"
#include "pelk/clock.h"
#include "pelk/readiness.h"
#include "pelk/udp_socket.h"
#include "power_command.h"
#include "presence.h"

namespace pelk::station {

class StationIo {
 public:
  virtual ~StationIo() = default;

  virtual std::int64_t NowMs() = 0;     // monotonic milliseconds
  virtual std::int64_t UtcNowMs() = 0;  // wall clock, milliseconds since 1970 UTC
  virtual bool WallClockSynced() = 0;
  // Waits at most timeoutMs for one of handles to become readable.
  virtual void Wait(const std::vector<NativeSocket> &handles, int timeoutMs) = 0;

  // A UDP socket tied to the slot's interface, port 0 for any.
  virtual std::unique_ptr<UdpSocket> OpenUdp(const std::string &interfaceName, std::uint16_t localPort,
                                             OpenResult *result) = 0;
  // As OpenPresenceProber, OpenArpProber and OpenEchoProber (presence.h).
  virtual std::unique_ptr<PresenceProber> OpenPresence(const PresenceTarget &target, std::string *error) = 0;
  virtual std::unique_ptr<PresenceProber> OpenArp(const PresenceTarget &target, std::string *error) = 0;
  virtual std::unique_ptr<PresenceProber> OpenEcho(const PresenceTarget &target, std::string *error) = 0;
  // As OpenQueryProber: 'Q' to the boot-loader's port, for the boot check.
  virtual std::unique_ptr<PresenceProber> OpenQuery(const PresenceTarget &target, std::string *error) = 0;
  // As OpenInterfaceCarrier (interface_carrier.h): null when nothing can say.
  virtual std::unique_ptr<InterfaceCarrier> OpenCarrier(const std::string &interfaceName) = 0;
  // As StartCommand (power_command.h).
  virtual std::unique_ptr<RunningCommand> StartPower(const std::string &command, std::string *error) = 0;

  virtual LogStorage &Storage() = 0;
  // As LockLogFolder (log_lock.h).
  virtual std::unique_ptr<LogLock> LockFolder(const std::string &folder, std::string *error) = 0;
};

// The system's clocks, sockets, probers, shell and files.
StationIo &SystemStationIo();

}  // namespace pelk::station
