/*
 * Adapts the station's view of the world to the system: each method passes its call to a system
 * function, and failures travel back unchanged through the result or error text. The class keeps
 * no state, so one shared object serves every caller.
 */
#include "log_record.h"
#include "station_io.h"
#include "wall_clock.h"

namespace pelk::station {
namespace {

class SystemIo : public StationIo {
 public:
  std::int64_t NowMs() override { return SystemClock().NowMs(); }
  // The namespace must be spelled out: a plain UtcNowMs() would find this method first and call
  // itself without end.
  std::int64_t UtcNowMs() override { return station::UtcNowMs(); }
  bool WallClockSynced() override { return station::WallClockSynced(); }
  void Wait(const std::vector<NativeSocket> &handles, int timeoutMs) override {
    // Which handles became readable is dropped here, so the caller has to poll its sockets after
    // each wait.
    std::vector<bool> readable;
    WaitReadable(handles, timeoutMs, &readable);
  }
  std::unique_ptr<UdpSocket> OpenUdp(const std::string &interfaceName, std::uint16_t localPort,
                                     OpenResult *result) override {
    // The socket comes back even when opening it failed; only *result tells, so read that before
    // using it.
    auto socket = MakeSystemUdpSocket();
    *result = socket->OpenOnInterface(interfaceName, localPort);
    return socket;
  }
  std::unique_ptr<PresenceProber> OpenPresence(const PresenceTarget &target, std::string *error) override {
    return OpenPresenceProber(target, error);
  }
  std::unique_ptr<PresenceProber> OpenArp(const PresenceTarget &target, std::string *error) override {
    return OpenArpProber(target, error);
  }
  std::unique_ptr<PresenceProber> OpenEcho(const PresenceTarget &target, std::string *error) override {
    return OpenEchoProber(target, error);
  }
  std::unique_ptr<PresenceProber> OpenQuery(const PresenceTarget &target, std::string *error) override {
    return OpenQueryProber(target, error);
  }
  std::unique_ptr<InterfaceCarrier> OpenCarrier(const std::string &interfaceName) override {
    return OpenInterfaceCarrier(interfaceName);
  }
  std::unique_ptr<RunningCommand> StartPower(const std::string &command, std::string *error) override {
    return StartCommand(command, error);
  }
  LogStorage &Storage() override { return SystemLogStorage(); }
  std::unique_ptr<LogLock> LockFolder(const std::string &folder, std::string *error) override {
    return LockLogFolder(folder, error);
  }
};

}  // namespace

// Built at the first call and kept until the program ends; callers borrow the reference.
StationIo &SystemStationIo() {
  static SystemIo io;
  return io;
}

}  // namespace pelk::station
