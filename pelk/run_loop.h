// The one event loop of a run: it owns the socket and the timers, hands each
// datagram to the session of the device it came from, sends what the
// sessions give, saves their backups and feeds the display.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "device_list.h"
#include "device_status.h"
#include "display.h"
#include "pelk/backup_writer.h"
#include "pelk/clock.h"
#include "pelk/device_session.h"
#include "pelk/udp_socket.h"

namespace pelk::app {

// Saves one device's read-back; the loop's caller decides where.
using BackupSaver = std::function<BackupResult(const Device &device, const std::vector<unsigned char> &data)>;

class RunLoop {
 public:
  RunLoop(UdpSocket &socket, Clock &clock, Display &display, BackupSaver saveBackup);

  void AddDevice(const Device &device, const SessionConfig &config);
  // Runs every device to its end; true when every one succeeded.
  bool Run();
  const std::vector<DeviceStatus> &Statuses() const { return statuses_; }

 private:
  bool Deliver(std::int64_t nowMs);
  void Drain(std::size_t index, std::int64_t nowMs);
  int WaitMs(std::int64_t nowMs) const;
  bool AnyRunning() const;

  UdpSocket &socket_;
  Clock &clock_;
  Display &display_;
  BackupSaver saveBackup_;
  // What the loop keeps of one device; its status sits at the same index in
  // statuses_, the display's view of the whole run.
  struct Entry {
    Device device;
    std::unique_ptr<DeviceSession> session;
    std::int64_t startMs = 0;
    std::size_t imageSize = 0;  // 0 for a backup
  };
  std::vector<Entry> entries_;
  std::vector<DeviceStatus> statuses_;
  std::unordered_map<std::uint32_t, std::size_t> byAddress_;
};

}  // namespace pelk::app
