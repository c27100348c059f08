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

#include "backup_worker.h"
#include "boot_stage.h"
#include "device_list.h"
#include "device_status.h"
#include "display.h"
#include "pelk/backup_writer.h"
#include "pelk/clock.h"
#include "pelk/device_session.h"
#include "pelk/udp_socket.h"

namespace pelk::app {

class RunLoop {
 public:
  RunLoop(UdpSocket &socket, Clock &clock, Display &display, BackupSaver saveBackup);

  // Before AddDevice. skipCurrent: a flash first reads the image's length
  // back, stopping at the first difference; a device that holds the image
  // is not erased, one that differs is flashed from its boot-loader at once.
  // boot: after a flash (or such a check) the application must start.
  void SetFlashPlan(bool skipCurrent, BootPlan boot, BootProbesOpener openProbes = OpenSystemBootProbes);
  void AddDevice(const Device &device, const SessionConfig &config);
  // Backups are saved on a thread of their own while the other devices go
  // on (the device waits for its own); without this, on the loop's thread.
  void SaveBackupsAside();
  // Runs every device to its end; true when every one succeeded.
  bool Run();
  const std::vector<DeviceStatus> &Statuses() const { return statuses_; }

 private:
  bool Deliver(std::int64_t nowMs);
  void Drain(std::size_t index, std::int64_t nowMs);
  void TakeBackups();
  void SessionEnded(std::size_t index, std::int64_t nowMs);
  void StartBoot(std::size_t index, std::int64_t nowMs);
  void StepBoot(std::size_t index, std::int64_t nowMs);
  void Finish(std::size_t index, SessionOutcome outcome, const std::string &error, std::int64_t nowMs);
  void Wait(int waitMs);
  int WaitMs(std::int64_t nowMs) const;
  bool AnyRunning() const;

  UdpSocket &socket_;
  Clock &clock_;
  Display &display_;
  BackupSaver saveBackup_;
  std::unique_ptr<BackupWorker> backups_;  // SaveBackupsAside's
  // What the loop keeps of one device; its status sits at the same index in
  // statuses_, the display's view of the whole run.
  struct Entry {
    Device device;
    std::unique_ptr<DeviceSession> session;
    std::int64_t startMs = 0;
    std::size_t imageSize = 0;  // 0 for a backup
    SessionJob job = SessionJob::Flash;  // what the run does with the device
    bool checking = false;      // the session is --skip-current's check
    bool flashing = false;      // the session is a flash (its erase changes the device)
    SessionConfig flash;        // what follows a check that found a difference
    std::unique_ptr<BootStage> boot;
    bool touched = false;       // the session was called since its last Drain
    bool saving = false;        // its backup is being saved aside: its clock waits
  };
  bool skipCurrent_ = false;
  BootPlan bootPlan_;
  BootProbesOpener openProbes_;
  std::vector<Entry> entries_;
  std::vector<DeviceStatus> statuses_;
  std::unordered_map<std::uint32_t, std::size_t> byAddress_;
  std::size_t firstInRound_ = 0;  // the device a wake's round starts with
  // A wake's datagrams, taken from the socket at once.
  std::vector<unsigned char> buffers_;
  std::vector<ReceivedDatagram> received_;
};

}  // namespace pelk::app
