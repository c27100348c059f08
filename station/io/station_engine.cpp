#include "station_engine.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <system_error>

#include "pelk/backup_writer.h"
#include "pelk/printable_text.h"
#include "pelk/protocol.h"
#include "pelk/sha256.h"
#include "pelk/system_file.h"
#include "pelk/whole_file.h"
#include "production_log.h"
#include "record_stream.h"
#include "slot_runner.h"
#include "station_core.h"

namespace pelk::station {
namespace {

constexpr int kMaxDatagramsPerWake = 64;
constexpr int kAckPollMs = 500;
constexpr int kLogCheckMs = 1000;
constexpr const char *kAckFileName = "pelk-station.ack";
constexpr const char *kAckStationLine = "station";
constexpr const char *kAckSlotPrefix = "slot ";

std::string UnitSummary(const UnitRecord &record) {
  std::string text = UnitResultName(record.result);
  if (record.result == UnitResult::Fail) text += " at " + record.step;
  text += " (attempt " + std::to_string(record.attempt) + ")";
  if (record.unit.mac) text += " " + *record.unit.mac;
  if (record.error) text += ": " + PrintableText(*record.error);
  if (record.runningVersion) text += "; running " + PrintableText(*record.runningVersion);
  return text;
}

// An address on the slot's segment that no slot uses: only a proxy answers for it.
std::uint32_t CanaryAddress(std::uint32_t addrNet, const std::vector<SlotConfig> &slots) {
  const auto toHost = [](std::uint32_t net) {
    const auto *b = reinterpret_cast<const unsigned char *>(&net);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  };
  const auto toNet = [](std::uint32_t host) {
    std::uint32_t net = 0;
    auto *b = reinterpret_cast<unsigned char *>(&net);
    b[0] = static_cast<unsigned char>(host >> 24);
    b[1] = static_cast<unsigned char>(host >> 16);
    b[2] = static_cast<unsigned char>(host >> 8);
    b[3] = static_cast<unsigned char>(host);
    return net;
  };
  const std::uint32_t host = toHost(addrNet);
  for (std::uint32_t flip : {0x80u, 0x40u, 0x20u, 0xC0u, 0x60u}) {
    const std::uint32_t last = (host & 0xFF) ^ flip;
    if (last == 0 || last == 255) continue;
    const std::uint32_t candidate = toNet((host & 0xFFFFFF00u) | last);
    const bool used = std::any_of(slots.begin(), slots.end(),
                                  [candidate](const SlotConfig &slot) { return slot.addr == candidate; });
    if (!used) return candidate;
  }
  return 0;
}

}  // namespace

const char *StationEventKindName(StationEvent::Kind kind) {
  switch (kind) {
    case StationEvent::Kind::Info: return "info";
    case StationEvent::Kind::Warning: return "warning";
    case StationEvent::Kind::Halt: return "halt";
    case StationEvent::Kind::Unit: return "unit";
  }
  return "?";
}

SessionPolicy StationSessionPolicy() {
  SessionPolicy policy;
  policy.rebootPauseMs = 100;
  return policy;
}

std::string AckFilePath(const std::string &logFolder) {
  return (std::filesystem::u8path(logFolder) / kAckFileName).u8string();
}

namespace {

bool AppendAckLine(const std::string &ackFile, const std::string &line, std::string *error) {
  std::ofstream out(std::filesystem::u8path(ackFile), std::ios::app | std::ios::binary);
  out << line << "\n";
  out.flush();
  if (!out) {
    *error = "cannot write " + PrintableText(ackFile);
    return false;
  }
  return true;
}

}  // namespace

bool RequestAcknowledge(const std::string &ackFile, const std::string &slot, std::string *error) {
  return AppendAckLine(ackFile, kAckSlotPrefix + slot, error);
}

bool RequestStationAcknowledge(const std::string &ackFile, std::string *error) {
  return AppendAckLine(ackFile, kAckStationLine, error);
}

class StationEngine::Impl : public SlotHost {
 public:
  Impl(StationConfig config, std::shared_ptr<const StationImage> image, EngineSettings settings,
       StationObserver &observer)
      : config_(std::move(config)),
        image_(std::move(image)),
        settings_(std::move(settings)),
        observer_(observer),
        io_(settings_.io ? *settings_.io : SystemStationIo()),
        core_(config_.stop, config_.slots.size(), config_.expect) {
    if (settings_.ackFile.empty()) settings_.ackFile = AckFilePath(config_.logFolder);
  }

  bool Open(std::string *error);
  void Begin();
  bool Wake();
  int End();

  void Post(const std::function<void(std::int64_t)> &command) {
    std::lock_guard<std::mutex> lock(commandsMutex_);
    commands_.push_back(command);
  }
  void Acknowledge(const std::string &slot, AckSource source);
  void AcknowledgeStation(std::int64_t nowMs, AckSource source);
  void Drain(std::int64_t nowMs);
  void Abort(std::int64_t nowMs);
  void SetSerial(const std::string &slot, const std::string &serial, std::int64_t nowMs);

  StationSnapshot Snapshot() const {
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    return snapshot_;
  }

  void OnSlotAction(std::size_t slot, SlotAction action, std::int64_t nowMs) override;
  void OnPowerRan(std::size_t slot, PowerRecord record, std::int64_t nowMs) override;
  bool SaveBackup(std::size_t slot, const std::vector<unsigned char> &data, std::string *path, std::string *sha256,
                  std::string *error) override;

 private:
  void Event(StationEvent::Kind kind, const std::string &slot, const std::string &text);
  void WriteRecord(std::size_t slot, SlotAction &action, std::int64_t nowMs);
  // source: who gave the acknowledgement or resume that led here.
  void CarryCore(std::int64_t nowMs, AckSource source = AckSource::Keyboard);
  void TakeCommands(std::int64_t nowMs);
  void TakeAckFile(std::int64_t nowMs);
  void CheckLog(std::int64_t nowMs);
  void Receive(std::int64_t nowMs);
  void Watch(std::int64_t nowMs);
  void Publish(std::int64_t nowMs, bool force);
  StationSnapshot Take(std::int64_t nowMs) const;
  int WaitMs(std::int64_t nowMs) const;
  bool AllFinished() const;
  std::size_t SlotIndex(const std::string &name) const;

  StationConfig config_;
  std::shared_ptr<const StationImage> image_;
  EngineSettings settings_;
  StationObserver &observer_;
  StationIo &io_;
  StationCore core_;

  std::unique_ptr<LogLock> lock_;
  std::unique_ptr<ProductionLog> log_;
  struct Interface {
    std::string name;
    std::unique_ptr<UdpSocket> socket;
    std::vector<std::size_t> slots;
  };
  std::vector<Interface> interfaces_;
  std::vector<std::unique_ptr<SlotRunner>> slots_;
  std::vector<SlotView> lastViews_;
  std::vector<std::pair<std::string, std::string>> lastOutcome_;  // step, error of the last record
  // Per slot, the seq of the unit_start its running attempt wrote.
  std::vector<std::optional<std::int64_t>> startSeqs_;

  std::mutex commandsMutex_;
  std::vector<std::function<void(std::int64_t)>> commands_;
  bool draining_ = false;
  bool aborting_ = false;
  bool anyFailed_ = false;
  std::int64_t nextAckPollMs_ = 0;
  std::int64_t nextLogCheckMs_ = 0;
  std::int64_t lastPublishMs_ = -1;
  bool dirty_ = true;
  std::int64_t now_ = 0;
  std::vector<NativeSocket> handles_;

  mutable std::mutex snapshotMutex_;
  StationSnapshot snapshot_;
};

bool StationEngine::Impl::Open(std::string *error) {
  lock_ = io_.LockFolder(config_.logFolder, error);
  if (!lock_) return false;
  LogSettings logSettings;
  logSettings.folder = config_.logFolder;
  logSettings.lot = config_.logSplit == LogSplit::PerLot ? config_.lot : std::string();
  logSettings.identity = settings_.identity;
  logSettings.minFreeBytes = settings_.minFreeBytes;
  StationIo *io = &io_;
  log_ = std::make_unique<ProductionLog>(logSettings, io_.Storage(), [io] { return io->UtcNowMs(); });
  if (!log_->Open(error)) return false;
  if (RecordStream *stream = settings_.jsonLines) log_->MirrorTo([stream](const std::string &line) { stream->Push(line); });
  if (!log_->ReadyForUnit(error)) return false;

  for (std::size_t i = 0; i < config_.slots.size(); ++i) {
    const SlotConfig &slot = config_.slots[i];
    auto found = std::find_if(interfaces_.begin(), interfaces_.end(),
                              [&slot](const Interface &candidate) { return candidate.name == slot.interface; });
    if (found == interfaces_.end()) {
      Interface interface;
      interface.name = slot.interface;
      OpenResult opened;
      interface.socket = io_.OpenUdp(slot.interface, kLocalPort, &opened);
      if (opened.status != OpenStatus::Ok) {
        *error = "slot " + slot.name + ": cannot open UDP port " + std::to_string(kLocalPort) + " on " +
                 PrintableText(slot.interface) + ": " + SocketErrorText(opened.error);
        return false;
      }
      interfaces_.push_back(std::move(interface));
      found = interfaces_.end() - 1;
    }
    found->slots.push_back(i);

    SlotIo io;
    io.socket = found->socket.get();
    const PresenceTarget target{slot.interface, slot.addr};
    std::string why;
    io.presence = io_.OpenPresence(target, &why);
    if (!io.presence) {
      *error = "slot " + slot.name + ": no way to see a unit on " + PrintableText(slot.interface) + ": " + why;
      return false;
    }
    if (!why.empty()) Event(StationEvent::Kind::Warning, slot.name, why);
    if (io.presence->Method() == PresenceMethod::Arp) {
      std::string canaryError;
      const std::uint32_t canary = CanaryAddress(slot.addr, config_.slots);
      if (canary != 0) io.proxyCanary = io_.OpenArp({slot.interface, canary}, &canaryError);
    }
    std::string queryError;
    io.bootQuery = io_.OpenQuery(target, &queryError);
    if (!io.bootQuery) {
      *error = "slot " + slot.name + ": the boot check needs 'Q' to the boot-loader: " + queryError;
      return false;
    }
    io.carrier = io_.OpenCarrier(slot.interface);
    if (config_.bootCheck.icmp) {
      std::string echoError;
      io.bootEcho = io_.OpenEcho(target, &echoError);
      if (!io.bootEcho) {
        *error = "slot " + slot.name + ": the boot check needs ICMP echo: " + echoError;
        return false;
      }
    }
    if (config_.bootCheck.snmp) {
      OpenResult opened;
      io.bootSnmp = io_.OpenUdp(slot.interface, 0, &opened);
      if (opened.status != OpenStatus::Ok) {
        *error = "slot " + slot.name + ": cannot open a UDP port for SNMP on " + PrintableText(slot.interface) + ": " +
                 SocketErrorText(opened.error);
        return false;
      }
    }
    StationIo *system = &io_;
    io.startPower = [system](const std::string &command, std::string *why) { return system->StartPower(command, why); };
    SlotSettings slotSettings = SlotSettingsOf(config_, i);
    slotSettings.policy = settings_.policy;
    slotSettings.once = settings_.once;
    slotSettings.onceWaitMs = settings_.onceWaitMs;
    slots_.push_back(std::make_unique<SlotRunner>(i, slotSettings, image_, std::move(io), *this));
  }
  lastViews_.assign(slots_.size(), SlotView());
  lastOutcome_.assign(slots_.size(), {});
  startSeqs_.assign(slots_.size(), std::nullopt);

  StationStart start;
  start.timeUtcMs = io_.UtcNowMs();
  start.run = {image_->Info(), config_.configSha256, config_.overrides};
  for (const SlotConfig &slot : config_.slots) start.slots.push_back({slot.name, slot.interface, slot.address});
  start.lot = logSettings.lot;
  if (!log_->Append(start, error)) return false;
  Event(StationEvent::Kind::Info, "",
        "station " + PrintableText(settings_.identity.station) + " started: " + std::to_string(slots_.size()) +
            " slot(s), image " + PrintableText(image_->name) + " sha256 " + image_->fileSha256.substr(0, 12) +
            (image_->pinOverridden ? " (PIN OVERRIDDEN)" : image_->pinned ? " (pinned)" : " (not pinned)") +
            ", log " + PrintableText(log_->FilePath()));
  // Units the last run was flashing when it stopped without their end: fails.
  for (const UnitStart &lost : log_->UnfinishedAtOpen()) {
    const UnitRecord crashed = CrashedUnit(lost);
    if (!log_->Append(crashed, error)) return false;
    Event(StationEvent::Kind::Warning, lost.unit.slot,
          "the station stopped during a unit (" + PrintableText(lost.unit.mac.value_or("no MAC")) + ", attempt " +
              std::to_string(lost.attempt) + ", started " + FormatUtc(lost.timeUtcMs) +
              "): it has no result, so it counts as a fail at step crash");
  }

  // Counted as the core counts, crashed units among them, so a restart
  // changes no figure.
  core_.Restore(log_->Tally().units);

  return true;
}

void StationEngine::Impl::Event(StationEvent::Kind kind, const std::string &slot, const std::string &text) {
  StationEvent event;
  event.kind = kind;
  event.slot = slot;
  event.text = text;
  event.utcMs = io_.UtcNowMs();
  observer_.OnEvent(event);
  dirty_ = true;
}

void StationEngine::Impl::Begin() {
  now_ = io_.NowMs();
  for (auto &slot : slots_) slot->Start(now_);
  Watch(now_);
  Publish(now_, true);
}

bool StationEngine::Impl::Wake() {
  if (AllFinished()) return false;
  handles_.clear();
  for (const Interface &interface : interfaces_) handles_.push_back(interface.socket->Handle());
  for (const auto &slot : slots_) slot->AppendHandles(&handles_);
  io_.Wait(handles_, WaitMs(now_));
  now_ = io_.NowMs();
  TakeCommands(now_);
  Receive(now_);
  for (auto &slot : slots_) slot->Step(now_);
  if (now_ >= nextAckPollMs_) TakeAckFile(now_);
  if (now_ >= nextLogCheckMs_) CheckLog(now_);
  Watch(now_);
  Publish(now_, false);
  return !AllFinished();
}

int StationEngine::Impl::End() {
  StationStop stop;
  stop.timeUtcMs = io_.UtcNowMs();
  stop.reason = aborting_ ? "aborted" : draining_ ? "drained" : "once";
  const UnitTally &tally = log_->Tally();
  stop.pass = tally.units.passed;
  stop.fail = tally.units.failed;
  stop.skipped = tally.units.skipped;
  stop.aborted = tally.units.aborted;
  std::string error;
  if (!log_->Append(stop, &error)) Event(StationEvent::Kind::Warning, "", "the stop was not logged: " + error);
  bool absent = false;
  for (const auto &slot : slots_) absent = absent || slot->Machine().View().state == SlotState::Absent;
  Publish(now_, true);
  return anyFailed_ || absent ? kStationSomeFailed : kStationAllPassed;
}

bool StationEngine::Impl::AllFinished() const {
  return std::all_of(slots_.begin(), slots_.end(), [](const auto &slot) { return slot->Machine().Finished(); });
}

int StationEngine::Impl::WaitMs(std::int64_t nowMs) const {
  std::int64_t wait = StationEngine::kMaxWaitMs;
  for (const auto &slot : slots_) {
    const std::int64_t wake = slot->NextWakeMs();
    if (wake >= 0) wait = std::min(wait, wake - nowMs);
  }
  return static_cast<int>(std::max<std::int64_t>(wait, 0));
}

void StationEngine::Impl::Receive(std::int64_t nowMs) {
  unsigned char buffer[kFrameSize + 64];
  for (Interface &interface : interfaces_) {
    for (int n = 0; n < kMaxDatagramsPerWake; ++n) {
      Sender from;
      const long got = interface.socket->Receive(buffer, sizeof buffer, &from);
      if (got < 0) break;
      for (std::size_t index : interface.slots) {
        if (config_.slots[index].addr == from.addr) {
          slots_[index]->OnDatagram(from, buffer, static_cast<std::size_t>(got), nowMs);
        }
      }
    }
  }
}

void StationEngine::Impl::OnSlotAction(std::size_t slot, SlotAction action, std::int64_t nowMs) {
  switch (action.kind) {
    case SlotAction::Kind::WriteStart: {
      action.start.timeUtcMs = io_.UtcNowMs();
      std::string error;
      const bool written = log_->Append(action.start, &error);
      // The attempt's unit record names this start as its own.
      startSeqs_[slot] = written ? std::optional<std::int64_t>(log_->LastSeq()) : std::nullopt;
      if (!written) core_.OnLogFailure(error);
      CarryCore(nowMs);
      slots_[slot]->Machine().OnRecordWritten(written, error, nowMs);
      break;
    }
    case SlotAction::Kind::WriteRecord:
      WriteRecord(slot, action, nowMs);
      break;
    case SlotAction::Kind::Halt:
      core_.HaltSlot(slot, action.text);
      CarryCore(nowMs);
      break;
    case SlotAction::Kind::Warn:
      Event(StationEvent::Kind::Warning, config_.slots[slot].name, PrintableText(action.text));
      break;
    default:
      break;
  }
}

void StationEngine::Impl::WriteRecord(std::size_t slot, SlotAction &action, std::int64_t nowMs) {
  UnitRecord &record = action.record;
  record.finishedUtcMs = io_.UtcNowMs();
  record.startedUtcMs = record.finishedUtcMs - record.durationMs;
  record.clockSynced = io_.WallClockSynced();
  record.startSeq = startSeqs_[slot];
  startSeqs_[slot].reset();
  std::string error;
  const bool written = log_->Append(record, &error);
  lastOutcome_[slot] = {record.step, record.error.value_or("")};
  if (record.finalAttempt && record.result != UnitResult::Pass && record.result != UnitResult::Skipped) anyFailed_ = true;
  if (written) {
    Event(StationEvent::Kind::Unit, record.unit.slot, UnitSummary(record));
    core_.OnUnitRecord(slot, record, action.startedMs);
  } else {
    core_.OnLogFailure(error);
  }
  // The core's word (a latch, a halt) is in before the machine goes on.
  CarryCore(nowMs);
  slots_[slot]->Machine().OnRecordWritten(written, error, nowMs);
}

// The core's decisions carried out: halts logged and told, latches released
// in their machines, and every machine held or let go.
void StationEngine::Impl::CarryCore(std::int64_t nowMs, AckSource source) {
  CoreAction action;
  while (core_.PopAction(&action)) {
    const std::string &name = config_.slots[action.slot].name;
    switch (action.kind) {
      case CoreAction::Kind::HaltSlot:
      case CoreAction::Kind::HaltStation: {
        const bool station = action.kind == CoreAction::Kind::HaltStation;
        Halt halt;
        halt.timeUtcMs = io_.UtcNowMs();
        if (!station) halt.slot = name;
        halt.reason = action.reason;
        std::string error;
        // A log that fails is the station's halt already, or makes it now.
        if (!log_->Append(halt, &error) && !station) core_.OnLogFailure(error);
        Event(StationEvent::Kind::Halt, station ? "" : name,
              (station ? "station halted: " : "halted: ") + PrintableText(action.reason));
        break;
      }
      case CoreAction::Kind::ReleaseFail:
      case CoreAction::Kind::ReleaseHalt: {
        const bool fail = action.kind == CoreAction::Kind::ReleaseFail;
        if (fail) slots_[action.slot]->Machine().ReleaseFail(nowMs);
        Acknowledgement ack;
        ack.timeUtcMs = io_.UtcNowMs();
        ack.slot = name;
        ack.released = fail ? "fail" : "halt";
        ack.mac = action.mac;
        ack.serial = action.serial;
        ack.reason = action.reason;
        ack.source = source;
        std::string error;
        if (!log_->Append(ack, &error)) core_.OnLogFailure(error);
        Event(StationEvent::Kind::Info, name, fail ? "acknowledged" : "acknowledged: resumed");
        break;
      }
      case CoreAction::Kind::Resume: {
        Resume resume;
        resume.timeUtcMs = io_.UtcNowMs();
        resume.reason = action.reason;
        resume.source = source;
        std::string error;
        if (!log_->Append(resume, &error)) core_.OnLogFailure(error);
        Event(StationEvent::Kind::Info, "", "station resumed");
        break;
      }
    }
  }
  for (std::size_t i = 0; i < slots_.size(); ++i) slots_[i]->Machine().Hold(!core_.MayStartUnit(i));
}

void StationEngine::Impl::CheckLog(std::int64_t nowMs) {
  nextLogCheckMs_ = nowMs + kLogCheckMs;
  if (core_.StationHalted().halted) return;
  std::string error;
  const ProductionLog::Readiness readiness = log_->CheckReady(&error);
  if (readiness != ProductionLog::Readiness::Ready) {
    // A low disk and a failed log each halt with their own reason.
    if (readiness == ProductionLog::Readiness::LowDisk) {
      core_.OnDiskNearlyFull(error);
    } else {
      core_.OnLogFailure(error);
    }
    CarryCore(nowMs);
    return;
  }
  const std::string streamProblem = settings_.jsonLines ? settings_.jsonLines->Problem() : std::string();
  if (!streamProblem.empty()) {
    core_.OnStreamProblem(streamProblem);
    CarryCore(nowMs);
  }
}

void StationEngine::Impl::TakeCommands(std::int64_t nowMs) {
  std::vector<std::function<void(std::int64_t)>> commands;
  {
    std::lock_guard<std::mutex> lock(commandsMutex_);
    commands.swap(commands_);
  }
  for (const auto &command : commands) command(nowMs);
}

std::size_t StationEngine::Impl::SlotIndex(const std::string &name) const {
  for (std::size_t i = 0; i < config_.slots.size(); ++i) {
    if (config_.slots[i].name == name) return i;
  }
  return config_.slots.size();
}

void StationEngine::Impl::Acknowledge(const std::string &name, AckSource source) {
  const std::size_t index = SlotIndex(name);
  if (index == slots_.size()) {
    Event(StationEvent::Kind::Warning, "", "acknowledged slot " + PrintableText(name) + " does not exist");
    return;
  }
  if (!core_.Acknowledge(index) && core_.StationHalted().halted) {
    // Held only by the station's halt, which a slot's acknowledgement never releases.
    Event(StationEvent::Kind::Warning, name,
          "slot " + PrintableText(name) + " has nothing of its own to acknowledge: the station's halt (" +
              PrintableText(core_.StationHalted().reason) +
              ") is acknowledged with the station's own acknowledgement (the key r, --ack-station, the window's "
              "banner)");
  }
  CarryCore(io_.NowMs(), source);
}

void StationEngine::Impl::AcknowledgeStation(std::int64_t nowMs, AckSource source) {
  if (!core_.StationHalted().halted) return;
  std::string error;
  // A log that failed gets a fresh start; if it still fails, the next check halts again.
  if (!log_->ReadyForUnit(&error) && !log_->Open(&error)) {
    Event(StationEvent::Kind::Warning, "", "the log still cannot be written: " + error);
  }
  core_.Resume();
  CarryCore(nowMs, source);
  nextLogCheckMs_ = nowMs;
}

void StationEngine::Impl::Drain(std::int64_t nowMs) {
  if (draining_) return Abort(nowMs);
  draining_ = true;
  Event(StationEvent::Kind::Info, "", "draining: units in progress finish, no new one starts");
  for (auto &slot : slots_) slot->Machine().Drain(nowMs);
}

void StationEngine::Impl::Abort(std::int64_t nowMs) {
  if (aborting_) return;
  draining_ = aborting_ = true;
  Event(StationEvent::Kind::Info, "", "aborting");
  for (auto &slot : slots_) {
    slot->Machine().Abort(nowMs);
    slot->Step(nowMs);  // carries out the stop and writes the record now
  }
}

void StationEngine::Impl::SetSerial(const std::string &name, const std::string &serial, std::int64_t nowMs) {
  const std::size_t index = SlotIndex(name);
  if (index >= slots_.size()) return;
  slots_[index]->Machine().SetSerial(serial, nowMs);
  Event(StationEvent::Kind::Info, name, "serial " + PrintableText(serial));
}

void StationEngine::Impl::TakeAckFile(std::int64_t nowMs) {
  nextAckPollMs_ = nowMs + kAckPollMs;
  namespace fs = std::filesystem;
  std::error_code code;
  const fs::path path = fs::u8path(settings_.ackFile);
  if (!fs::exists(path, code)) return;
  // Renamed first, so a request written meanwhile lands in a new file.
  const fs::path taking = fs::u8path(settings_.ackFile + ".taking");
  fs::rename(path, taking, code);
  if (code) return;
  std::string text, error;
  ReadWholeFile(taking.u8string(), &text, &error);
  fs::remove(taking, code);
  std::istringstream lines(text);
  std::string line;
  const std::size_t prefix = std::char_traits<char>::length(kAckSlotPrefix);
  while (std::getline(lines, line)) {
    if (line == kAckStationLine) {
      AcknowledgeStation(nowMs, AckSource::AckFile);
    } else if (line.compare(0, prefix, kAckSlotPrefix) == 0) {
      Acknowledge(line.substr(prefix), AckSource::AckFile);
    }
  }
}

void StationEngine::Impl::OnPowerRan(std::size_t, PowerRecord record, std::int64_t nowMs) {
  record.timeUtcMs = io_.UtcNowMs();
  std::string error;
  if (!log_->Append(record, &error)) {
    core_.OnLogFailure(error);
    CarryCore(nowMs);
  }
}

bool StationEngine::Impl::SaveBackup(std::size_t slot, const std::vector<unsigned char> &data, std::string *path,
                                     std::string *sha256, std::string *error) {
  namespace fs = std::filesystem;
  const std::string folder = config_.backupFolder.empty()
                                 ? (fs::u8path(config_.logFolder) / "backups").u8string()
                                 : config_.backupFolder;
  std::error_code code;
  fs::create_directories(fs::u8path(folder), code);
  std::string unit = config_.slots[slot].name;
  std::string mac = slots_[slot]->Machine().View().mac;
  mac.erase(std::remove(mac.begin(), mac.end(), ':'), mac.end());
  if (!mac.empty()) unit += "-" + mac;
  const std::time_t now = std::time(nullptr);
  const BackupResult result =
      WriteBackupFile(folder, BackupFileName(LocalTime(now), unit), data.data(), static_cast<unsigned>(data.size()));
  if (!result.ok) {
    *error = "cannot write the backup " + PrintableText(result.fileName);
    return false;
  }
  std::string bytes;
  if (!ReadWholeFile(result.fileName, &bytes, error)) return false;
  *path = result.fileName;
  *sha256 = Sha256Hex(bytes.data(), bytes.size());
  return true;
}

// Events a front end shows as lines: a unit arrived, its steps, it left.
void StationEngine::Impl::Watch(std::int64_t) {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const SlotView view = slots_[i]->Machine().View();
    SlotView &last = lastViews_[i];
    const std::string &name = config_.slots[i].name;
    if (view.state != last.state || view.step != last.step || view.attempt != last.attempt) dirty_ = true;
    if (view.state == SlotState::Working && last.state != SlotState::Working && view.attempt <= 1) {
      const std::string mac = view.mac.empty() ? std::string("no MAC") : view.mac;
      Event(StationEvent::Kind::Info, name,
            "unit present: " + mac + " (" + PresenceMethodName(slots_[i]->Method()) + ")");
    } else if (view.state == SlotState::Working && !view.step.empty() && view.step != last.step) {
      Event(StationEvent::Kind::Info, name, view.step);
    } else if (view.state == SlotState::Empty &&
               (last.state == SlotState::Pass || last.state == SlotState::Skipped || last.state == SlotState::Fail)) {
      Event(StationEvent::Kind::Info, name, "unit left");
    } else if (view.state == SlotState::Absent && last.state != SlotState::Absent) {
      Event(StationEvent::Kind::Warning, name, "no unit came: absent");
    }
    if (view.done != last.done) dirty_ = true;
    last = view;
  }
}

StationSnapshot StationEngine::Impl::Take(std::int64_t nowMs) const {
  StationSnapshot snapshot;
  snapshot.stationId = settings_.identity.station;
  snapshot.image = image_->Info();
  snapshot.lot = config_.logSplit == LogSplit::PerLot ? config_.lot : std::string();
  snapshot.logFile = log_ ? log_->FilePath() : std::string();
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const SlotConfig &config = config_.slots[i];
    SlotSnapshot slot;
    slot.name = config.name;
    slot.interface = config.interface;
    slot.address = config.address;
    slot.presenceMethod = PresenceMethodName(slots_[i]->Method());
    slot.view = core_.Shown(i, slots_[i]->Machine().View());
    slot.failLatched = core_.FailLatched(i);
    slot.halt = core_.HaltOver(i);
    slot.remainingMs = slots_[i]->RemainingMs(nowMs);
    if (const SessionProgress *progress = slots_[i]->Progress()) {
      slot.retransmissions = progress->retransmissions;
      slot.timeouts = progress->timeouts;
    }
    slot.lastStep = lastOutcome_[i].first;
    slot.lastError = PrintableText(lastOutcome_[i].second);
    snapshot.slots.push_back(std::move(slot));
  }
  snapshot.counts = core_.Counts();
  snapshot.unitsPerHour = core_.UnitsPerHour(nowMs);
  snapshot.halt = core_.StationHalted();
  snapshot.draining = draining_;
  snapshot.aborting = aborting_;
  snapshot.finished = AllFinished();
  snapshot.nowMs = nowMs;
  return snapshot;
}

void StationEngine::Impl::Publish(std::int64_t nowMs, bool force) {
  if (!force && (lastPublishMs_ >= 0 && nowMs - lastPublishMs_ < settings_.snapshotIntervalMs)) return;
  // Progress moves all the time while a unit works: a fresh picture each interval then.
  bool working = false;
  for (const auto &slot : slots_) working = working || slot->Progress() != nullptr;
  if (!force && !dirty_ && !working) return;
  StationSnapshot snapshot = Take(nowMs);
  {
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    snapshot_ = snapshot;
  }
  lastPublishMs_ = nowMs;
  dirty_ = false;
  observer_.OnSnapshot(snapshot);
}

// ---- The public face --------------------------------------------------------

StationEngine::StationEngine(StationConfig config, std::shared_ptr<const StationImage> image, EngineSettings settings,
                             StationObserver &observer)
    : impl_(std::make_unique<Impl>(std::move(config), std::move(image), std::move(settings), observer)) {}

StationEngine::~StationEngine() = default;

bool StationEngine::Open(std::string *error) { return impl_->Open(error); }
int StationEngine::Run() {
  impl_->Begin();
  while (impl_->Wake()) {
  }
  return impl_->End();
}
void StationEngine::Begin() { impl_->Begin(); }
bool StationEngine::Wake() { return impl_->Wake(); }
int StationEngine::End() { return impl_->End(); }

void StationEngine::Acknowledge(const std::string &slot, AckSource source) {
  Impl *impl = impl_.get();
  impl_->Post([impl, slot, source](std::int64_t) { impl->Acknowledge(slot, source); });
}

void StationEngine::AcknowledgeStation(AckSource source) {
  Impl *impl = impl_.get();
  impl_->Post([impl, source](std::int64_t now) { impl->AcknowledgeStation(now, source); });
}

void StationEngine::Drain() {
  Impl *impl = impl_.get();
  impl_->Post([impl](std::int64_t now) { impl->Drain(now); });
}

void StationEngine::Abort() {
  Impl *impl = impl_.get();
  impl_->Post([impl](std::int64_t now) { impl->Abort(now); });
}

void StationEngine::SetSerial(const std::string &slot, const std::string &serial) {
  Impl *impl = impl_.get();
  impl_->Post([impl, slot, serial](std::int64_t now) { impl->SetSerial(slot, serial, now); });
}

StationSnapshot StationEngine::Snapshot() const { return impl_->Snapshot(); }

}  // namespace pelk::station
