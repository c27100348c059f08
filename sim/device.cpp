#include "device.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "pelk/protocol.h"

namespace pelk::sim {

namespace {

using namespace pelk::cmd;

constexpr std::size_t kBigDatagram = 1500;
constexpr unsigned char kBigFiller = 0xAA;

std::string Describe(const unsigned char *data, std::size_t len, unsigned pointer) {
  char buf[96];
  std::string line;
  if (len == 0) {
    line = "(empty)";
  } else if (data[0] > 0x20 && data[0] < 0x7F) {
    line.assign(1, static_cast<char>(data[0]));
  } else {
    std::snprintf(buf, sizeof buf, "0x%02X", data[0]);
    line = buf;
  }
  std::snprintf(buf, sizeof buf, " len=%zu", len);
  line += buf;
  if (len >= 3 && (data[0] == kWriteBlock || data[0] == kReadBlock)) {
    std::snprintf(buf, sizeof buf, " n=%u at=0x%04X", data[1] * 256u + data[2], pointer);
    line += buf;
  }
  return line;
}

const char *FaultName(FaultKind kind) {
  switch (kind) {
    case FaultKind::Drop: return "drop";
    case FaultKind::Reply: return "reply";
    case FaultKind::Short: return "short";
    case FaultKind::Corrupt: return "corrupt";
    case FaultKind::Empty: return "empty";
    case FaultKind::Late: return "late";
    case FaultKind::Duplicate: return "dup";
    case FaultKind::Foreign: return "foreign";
    case FaultKind::Big: return "big";
    case FaultKind::Lose: return "lose";
    case FaultKind::NoErase: return "noerase";
    case FaultKind::DropRequest: return "drop-request";
    case FaultKind::LoseRequest: return "lose-request";
    case FaultKind::NoWrite: return "nowrite";
  }
  return "?";
}

}  // namespace

Device::Device(const DeviceConfig &config, FaultPlan faults)
    : config_(config), faults_(std::move(faults)), flash_(config.flashSize) {}

Device::State Device::StateAt(std::int64_t nowMs) {
  if (state_ == State::Booting && nowMs >= bootAt_) state_ = State::Bootloader;
  return state_;
}

Response Device::Handle(Port port, const unsigned char *data, std::size_t len, std::int64_t nowMs) {
  if (LostOnTheWay(data, len)) {
    Response lost;
    lost.logLine = Describe(data, len, pointer_) + " -- fault: request lost";
    return lost;
  }
  if (port == Port::Application) return Application(data, len, nowMs);

  // A request that arrives during an erase is read when the erase is done.
  const std::int64_t waited = std::max<std::int64_t>(0, busyUntil_ - nowMs);
  nowMs += waited;
  Response response;
  response.logLine = Describe(data, len, pointer_);
  if (StateAt(nowMs) != State::Bootloader) {
    response.logLine += " -- ignored: boot-loader not running";
    return response;
  }
  const unsigned readFrom = pointer_;
  std::vector<unsigned char> reply;
  std::string note, applied;
  if (!Answer(data, len, &reply, &note, &applied, &response.saveFlash)) {
    response.logLine += " -- " + note;
    return response;
  }
  if (!note.empty()) response.logLine += " -- " + note;
  ApplyFaults(data[0], readFrom, std::move(reply), std::move(applied), &response);

  std::int64_t later = waited;
  if (data[0] == kErase) {
    busyUntil_ = nowMs + config_.eraseTimeMs;
    later += config_.eraseTimeMs;
  }
  for (Outgoing &o : response.sends)
    o.delayMs = static_cast<int>(std::min<std::int64_t>(o.delayMs + later, INT_MAX));
  return response;
}

bool Device::LostOnTheWay(const unsigned char *data, std::size_t len) {
  const unsigned char command = len > 0 ? data[0] : 0;
  const unsigned k = ++arrivedCount_[command];
  const unsigned nth = ++arrivedTotal_;
  for (const Fault &f : faults_.For(command, k, nth)) {
    if (f.kind == FaultKind::DropRequest) return true;
    if (f.kind == FaultKind::LoseRequest && faults_.LoseRequest(f.percent)) return true;
  }
  return false;
}

Response Device::Application(const unsigned char *data, std::size_t len, std::int64_t nowMs) {
  Response response;
  response.logLine = Describe(data, len, pointer_);
  if (StateAt(nowMs) != State::Application) {
    response.logLine += " -- ignored: application not running";
  } else if (len != 1 || data[0] != kReboot) {
    response.logLine += " -- ignored: not a reboot request";
  } else {
    state_ = config_.bootTimeMs > 0 ? State::Booting : State::Bootloader;
    bootAt_ = nowMs + config_.bootTimeMs;
    programming_ = false;
  }
  return response;
}

bool Device::Answer(const unsigned char *data, std::size_t len, std::vector<unsigned char> *reply,
                    std::string *note, std::string *applied, bool *save) {
  if (len == 0) {
    *note = "ignored: empty datagram";
    return false;
  }
  const unsigned char command = data[0];
  const bool flashCommand = command == kBlockSize || command == kErase ||
                            command == kSetAddress || command == kWriteBlock ||
                            command == kReadBlock;
  if (flashCommand && !programming_) {
    *note = "refused: not in programming mode";
    return false;
  }
  const auto expectLength = [&](std::size_t want) {
    if (len == want) return true;
    *note = "malformed: length " + std::to_string(len) + ", expected " + std::to_string(want);
    return false;
  };
  // Block frames: length n high, n low, 'F', with 1 <= n <= block size.
  const auto blockCount = [&](unsigned *n) {
    if (len < kBlockHeaderSize) return expectLength(kBlockHeaderSize);
    *n = data[1] * 256u + data[2];
    if (data[3] != kBlockMarker) {
      *note = "malformed: fourth byte is not 'F'";
      return false;
    }
    if (*n == 0 || *n > config_.blockSize) {
      *note = "malformed: block length " + std::to_string(*n) + " outside 1.." +
              std::to_string(config_.blockSize);
      return false;
    }
    return true;
  };

  // The faults of this request that change what the device does, not what it answers.
  const auto faults = [&] {
    return faults_.For(command, answeredCount_[command] + 1, answeredTotal_ + 1);
  };

  unsigned n = 0;
  switch (command) {
    case kFind:
      if (!expectLength(1)) return false;
      *reply = {kYes};
      return true;
    case kProgramming:
      if (!expectLength(1)) return false;
      programming_ = true;
      *reply = {kCR};
      return true;
    case kBlockSize:
      if (!expectLength(1)) return false;
      *reply = {kYes, static_cast<unsigned char>(config_.blockSize >> 8),
                static_cast<unsigned char>(config_.blockSize & 0xFF)};
      return true;
    case kErase: {
      if (!expectLength(1)) return false;
      bool skip = false;
      for (const Fault &f : faults()) skip = skip || f.kind == FaultKind::NoErase;
      if (!skip) flash_.Erase();
      *reply = {kCR};
      return true;
    }
    case kSetAddress:
      if (!expectLength(3)) return false;
      pointer_ = data[1] * 256u + data[2];
      *reply = {kCR};
      return true;
    case kWriteBlock: {
      if (!blockCount(&n) || !expectLength(n + kBlockHeaderSize)) return false;
      bool skip = false;
      for (const Fault &f : faults()) {
        if (f.kind == FaultKind::NoWrite && faults_.SkipWrite(f.percent)) skip = true;
      }
      if (skip) {
        *applied = FaultName(FaultKind::NoWrite);
      } else if (flash_.Program(pointer_, data + kBlockHeaderSize, n) < n) {
        *note = "write past the end of flash dropped";
      }
      pointer_ += n;
      *reply = {kCR};
      return true;
    }
    case kReadBlock:
      if (!blockCount(&n) || !expectLength(kBlockHeaderSize)) return false;
      *reply = flash_.Read(pointer_, n);
      pointer_ += n;
      return true;
    case kRestart:
      if (!expectLength(1)) return false;
      *save = true;
      state_ = State::Application;
      programming_ = false;
      *reply = {kCR};
      return true;
    default:
      *note = "ignored: unknown command";
      return false;
  }
}

void Device::ApplyFaults(unsigned char command, unsigned readFrom, std::vector<unsigned char> reply,
                         std::string applied, Response *response) {
  const unsigned k = ++answeredCount_[command];
  const unsigned nth = ++answeredTotal_;
  const std::vector<Fault> faults = faults_.For(command, k, nth);

  std::int64_t late = 0;  // several late faults add up; the sum is kept in range below
  bool empty = false, duplicate = false;
  std::vector<Outgoing> before;
  for (const Fault &f : faults) {
    // Request faults took their requests before this; nowrite is named by Answer.
    if (ActsOnRequest(f.kind) || f.kind == FaultKind::NoWrite) continue;
    applied += applied.empty() ? FaultName(f.kind) : std::string(",") + FaultName(f.kind);
    switch (f.kind) {
      case FaultKind::Drop:
        response->logLine += " -- fault: drop";
        return;
      case FaultKind::Lose:
        if (faults_.Lose(f.percent)) {
          response->logLine += " -- fault: lost";
          return;
        }
        break;
      case FaultKind::Corrupt:
        if (f.value >= readFrom && f.value - readFrom < reply.size()) reply[f.value - readFrom] ^= f.value2;
        break;
      case FaultKind::Reply:
        reply = f.bytes;
        break;
      case FaultKind::Short:
        if (reply.size() > f.value) reply.resize(f.value);
        break;
      case FaultKind::Big:
        if (reply.size() < kBigDatagram) reply.resize(kBigDatagram, kBigFiller);
        break;
      case FaultKind::Late:
        late += f.value;
        break;
      case FaultKind::Empty:
        empty = true;
        break;
      case FaultKind::Duplicate:
        duplicate = true;
        break;
      case FaultKind::Foreign:
        before.push_back({true, f.bytes, 0});
        break;
      case FaultKind::NoErase:
      case FaultKind::DropRequest:
      case FaultKind::LoseRequest:
      case FaultKind::NoWrite:
        break;
    }
  }
  if (!applied.empty()) response->logLine += " -- fault: " + applied;

  const int delay = config_.replyDelayMs;
  if (empty) response->sends.push_back({false, {}, delay});
  for (Outgoing &o : before) {
    if (o.bytes.empty()) o.bytes = reply;  // a foreign copy of the right reply
    o.delayMs = delay;
    response->sends.push_back(std::move(o));
  }
  const int lateDelay = static_cast<int>(std::min<std::int64_t>(delay + late, INT_MAX));
  response->sends.push_back({false, reply, lateDelay});
  if (duplicate) response->sends.push_back({false, reply, lateDelay});
}

}  // namespace pelk::sim
