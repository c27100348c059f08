#include "device.h"

#include <cstdio>

namespace pelk::sim {

namespace {

constexpr unsigned char kYes = 'Y';
constexpr unsigned char kCR = 0x0D;
constexpr unsigned char kBlockMarker = 'F';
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
  if (len >= 3 && (data[0] == 'B' || data[0] == 'g')) {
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
  if (port == Port::Application) return Application(data, len, nowMs);

  Response response;
  response.logLine = Describe(data, len, pointer_);
  if (StateAt(nowMs) != State::Bootloader) {
    response.logLine += " -- ignored: boot-loader not running";
    return response;
  }
  const unsigned readFrom = pointer_;
  std::vector<unsigned char> reply;
  std::string note;
  if (!Answer(data, len, &reply, &note, &response.saveFlash)) {
    response.logLine += " -- " + note;
    return response;
  }
  if (!note.empty()) response.logLine += " -- " + note;
  ApplyFaults(data[0], readFrom, std::move(reply), &response);
  return response;
}

Response Device::Application(const unsigned char *data, std::size_t len, std::int64_t nowMs) {
  Response response;
  response.logLine = Describe(data, len, pointer_);
  if (StateAt(nowMs) != State::Application) {
    response.logLine += " -- ignored: application not running";
  } else if (len != 1 || data[0] != 'X') {
    response.logLine += " -- ignored: not a reboot request";
  } else {
    state_ = config_.bootTimeMs > 0 ? State::Booting : State::Bootloader;
    bootAt_ = nowMs + config_.bootTimeMs;
    programming_ = false;
  }
  return response;
}

bool Device::Answer(const unsigned char *data, std::size_t len, std::vector<unsigned char> *reply,
                    std::string *note, bool *save) {
  if (len == 0) {
    *note = "ignored: empty datagram";
    return false;
  }
  const unsigned char command = data[0];
  const bool flashCommand = command == 'b' || command == 'e' || command == 'A' ||
                            command == 'B' || command == 'g';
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
    if (len < 4) return expectLength(4);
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

  unsigned n = 0;
  switch (command) {
    case 'Q':
      if (!expectLength(1)) return false;
      *reply = {kYes};
      return true;
    case 'P':
      if (!expectLength(1)) return false;
      programming_ = true;
      *reply = {kCR};
      return true;
    case 'b':
      if (!expectLength(1)) return false;
      *reply = {kYes, static_cast<unsigned char>(config_.blockSize >> 8),
                static_cast<unsigned char>(config_.blockSize & 0xFF)};
      return true;
    case 'e': {
      if (!expectLength(1)) return false;
      bool skip = false;
      for (const Fault &f : faults_.For('e', answeredCount_[static_cast<unsigned char>('e')] + 1, answeredTotal_ + 1))
        skip = skip || f.kind == FaultKind::NoErase;
      if (!skip) flash_.Erase();
      *reply = {kCR};
      return true;
    }
    case 'A':
      if (!expectLength(3)) return false;
      pointer_ = data[1] * 256u + data[2];
      *reply = {kCR};
      return true;
    case 'B':
      if (!blockCount(&n) || !expectLength(n + 4u)) return false;
      if (flash_.Program(pointer_, data + 4, n) < n) *note = "write past the end of flash dropped";
      pointer_ += n;
      *reply = {kCR};
      return true;
    case 'g':
      if (!blockCount(&n) || !expectLength(4)) return false;
      *reply = flash_.Read(pointer_, n);
      pointer_ += n;
      return true;
    case 'E':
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
                         Response *response) {
  const unsigned k = ++answeredCount_[command];
  const unsigned nth = ++answeredTotal_;
  const std::vector<Fault> faults = faults_.For(command, k, nth);

  std::string applied;
  int late = 0;
  bool empty = false, duplicate = false;
  std::vector<Outgoing> before;
  for (const Fault &f : faults) {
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
        late += static_cast<int>(f.value);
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
  response->sends.push_back({false, reply, delay + late});
  if (duplicate) response->sends.push_back({false, reply, delay + late});
}

}  // namespace pelk::sim
