// One slot's I/O: its machine's actions carried out on the slot's interface
// (presence probes, the device session, the boot check, the power command),
// and what comes back handed to the machine. The station's engine owns one
// per slot and drives them all from its loop; records, halts and the view
// are the engine's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "boot_check.h"
#include "interface_carrier.h"
#include "pelk/device_session.h"
#include "pelk/udp_socket.h"
#include "power_command.h"
#include "presence.h"
#include "slot_machine.h"

namespace pelk::station {

// What the slot needs from the engine while it carries out an action.
class SlotHost {
 public:
  virtual ~SlotHost() = default;
  // A WriteStart, WriteRecord, Halt or Warn action: the engine's business.
  virtual void OnSlotAction(std::size_t slot, SlotAction action, std::int64_t nowMs) = 0;
  // A power command ended (or was killed): its record to log, whole but
  // for its time. Its output goes nowhere else.
  virtual void OnPowerRan(std::size_t slot, PowerRecord record, std::int64_t nowMs) = 0;
  // A backup to save; false with *error when it could not be.
  virtual bool SaveBackup(std::size_t slot, const std::vector<unsigned char> &data, std::string *path,
                          std::string *sha256, std::string *error) = 0;
};

struct SlotIo {
  UdpSocket *socket = nullptr;                    // the interface's, shared with slots on it
  std::unique_ptr<PresenceProber> presence;       // the best method this process may use
  std::unique_ptr<PresenceProber> proxyCanary;    // ARP only: an address no unit holds
  std::unique_ptr<InterfaceCarrier> carrier;      // null when the system cannot say
  std::unique_ptr<PresenceProber> bootQuery;      // 'Q': is the boot-loader gone after 'E'?
  std::unique_ptr<PresenceProber> bootEcho;       // null when the boot check skips ICMP
  std::unique_ptr<UdpSocket> bootSnmp;            // null when it skips SNMP
  // Starts a power command (StartCommand, or a test's fake).
  std::function<std::unique_ptr<RunningCommand>(const std::string &, std::string *)> startPower = StartCommand;
};

class SlotRunner {
 public:
  SlotRunner(std::size_t index, SlotSettings settings, std::shared_ptr<const StationImage> image, SlotIo io,
             SlotHost &host);

  SlotMachine &Machine() { return machine_; }
  const SlotMachine &Machine() const { return machine_; }
  const SlotSettings &Settings() const { return settings_; }
  PresenceMethod Method() const { return io_.presence->Method(); }

  void Start(std::int64_t nowMs);
  // A datagram from the slot's address, taken off the interface's socket.
  void OnDatagram(const Sender &from, const unsigned char *data, std::size_t length, std::int64_t nowMs);
  // After a wait: takes queued presence and boot answers, advances timers,
  // carries out the machine's actions.
  void Step(std::int64_t nowMs);
  void AppendHandles(std::vector<NativeSocket> *handles) const;
  std::int64_t NextWakeMs() const;  // -1 when nothing is due

  // The running session's figures and an estimate of the time left, for the view.
  const SessionProgress *Progress() const { return session_ ? &session_->Progress() : nullptr; }
  std::int64_t RemainingMs(std::int64_t nowMs) const;

 private:
  void TakeCarrier(std::int64_t nowMs);
  void TakePresence(std::int64_t nowMs);
  void StepSession(std::int64_t nowMs);
  void StepBootCheck(std::int64_t nowMs);
  void StepPower(std::int64_t nowMs);
  void CarryOut(std::int64_t nowMs);
  void StartSession(std::shared_ptr<const SessionConfig> config, std::int64_t nowMs);
  void StopSession(bool restart);
  void SendSession();

  std::size_t index_;
  SlotSettings settings_;
  SlotIo io_;
  SlotHost &host_;
  SlotMachine machine_;
  int probe_ = 0;
  std::set<std::string> proxyMacs_;  // MACs that answer for an address no unit holds
  bool carrierSeenUp_ = false;       // a link never seen up tells nothing of removals

  std::unique_ptr<DeviceSession> session_;
  SessionJob job_ = SessionJob::Flash;
  SessionStep lastStep_ = SessionStep::Reboot;
  std::int64_t stepStartMs_ = 0;
  std::string backupPath_, backupSha256_;  // the session's saved backup

  std::unique_ptr<BootCheck> bootCheck_;
  std::unique_ptr<RunningCommand> power_;
  PowerStep powerStep_ = PowerStep::Off;
  std::int64_t powerDeadlineMs_ = -1;
};

}  // namespace pelk::station
