/*
 * Simulates the device in memory, on the caller's clock: time comes in as nowMs and goes out as
 * delays on the datagrams. Handle settles the wait for a held-back reply, lets Travel lose or copy
 * the request and passes it to Serve. For the boot-loader's port, Serve checks the state and the
 * receive queue, takes the right reply from Answer and has ApplyFaults turn it into datagrams.
 * Answer must run before ApplyFaults, which raises the counts that number the faults. Timed state
 * changes happen only when StateAt is called.
 */
#include "device.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "pelk/protocol.h"
#include "snmp_agent.h"

namespace pelk::sim {

namespace {

using namespace pelk::cmd;

constexpr std::size_t kBigDatagram = 1500;
constexpr unsigned char kBigFiller = 0xAA;

// Upper-case hex of value, at least `digits` long ("%0*X"): a line per
// request, so no printf on the way.
void AppendHex(std::string *line, unsigned value, int digits) {
  // Digits are stored lowest first and pushed back in reverse: 0x1F with 4 digits is stored as F,
  // 1, 0, 0 and appended as 001F. The buffer has two places per byte of value, so `digits` must
  // not ask for more.
  char text[2 * sizeof value];
  int n = 0;
  do {
    text[n++] = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  } while (value != 0 || n < digits);
  while (n > 0) line->push_back(text[--n]);
}

// Runs before the request is acted on, so `pointer` is still where a block would begin.
std::string Describe(const unsigned char *data, std::size_t len, unsigned pointer) {
  std::string line;
  line.reserve(40);
  if (len == 0) {
    line = "(empty)";
  } else if (data[0] > 0x20 && data[0] < 0x7F) {
    line.assign(1, static_cast<char>(data[0]));
  } else {
    line = "0x";
    AppendHex(&line, data[0], 2);
  }
  line += " len=" + std::to_string(len);
  // The count sits in bytes 1 and 2, high byte first (01 00 is 256), so a shorter block request is
  // logged without it.
  if (len >= 3 && (data[0] == kWriteBlock || data[0] == kReadBlock)) {
    line += " n=" + std::to_string(data[1] * 256u + data[2]) + " at=0x";
    AppendHex(&line, pointer, 4);
  }
  return line;
}

const char *FaultName(FaultKind kind) {
  // With no default case, a compiler can warn when a new kind has no name here.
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
    case FaultKind::Commit: return "commit";
    case FaultKind::Jitter: return "jitter";
    case FaultKind::Tail: return "tail";
    case FaultKind::Every: return "every";
    case FaultKind::Dups: return "dups";
    case FaultKind::DupRequest: return "dup-request";
    case FaultKind::Link: return "link";
  }
  return "?";
}

}  // namespace

Device::Device(const DeviceConfig &config, FaultPlan faults)
    : config_(config), faults_(std::move(faults)), flash_(config.flashSize) {}

// Moves the state on once its time has come; until someone calls this, state_ may lag behind the
// clock. Code that depends on the state should ask here and not read the member.
Device::State Device::StateAt(std::int64_t nowMs) {
  if (state_ == State::Booting && nowMs >= bootAt_) state_ = State::Bootloader;
  if (state_ == State::Starting && nowMs >= appAt_) state_ = State::Application;
  return state_;
}

// Looks at the stored state without moving it on, so a time already past is returned until StateAt
// is called.
std::optional<std::int64_t> Device::NextStateChangeAt() const {
  if (state_ == State::Booting) return bootAt_;
  if (state_ == State::Starting) return appAt_;
  return std::nullopt;
}

Response Device::Handle(Port port, const unsigned char *data, std::size_t len, std::int64_t nowMs) {
  // SNMP is the application's, outside the flasher's exchange and its faults.
  if (port == Port::Snmp) return Snmp(data, len, nowMs);
  // A new request means the flasher stopped waiting for the held-back reply.
  addedReplyMs_ += HeldFor(nowMs);
  // Cleared once its wait is added up, or the next request would count the same wait again.
  held_ = {};
  OnTheWay way = Travel(data, len);
  if (way.lost) {
    // A lost request leaves only a log line: the state, the queue and the counts of answered
    // requests stay as they were.
    Response lost;
    lost.logLine = Describe(data, len, pointer_) + " -- fault: request lost";
    return lost;
  }
  Response response = Serve(port, data, len, nowMs);
  response.requestCopies = std::move(way.copies);
  return response;
}

// Goes past Travel straight to Serve, so a copy cannot be lost or copied in turn. If it is
// answered it counts as an answer of its own, and faults with a request number see it as the next
// one.
Response Device::HandleCopy(Port port, const unsigned char *data, std::size_t len,
                            std::int64_t nowMs) {
  Response response = Serve(port, data, len, nowMs);
  response.logLine += " -- fault: dup-request (the copy)";
  return response;
}

// Each entry in waiting_ is the time a request gets its turn, in rising order, so those already
// read are taken off the front. A free device queues nothing. With a queueDepth of 2 and two
// entries still ahead of nowMs, a third request is turned away.
bool Device::Queue(std::int64_t nowMs) {
  while (!waiting_.empty() && waiting_.front() <= nowMs) waiting_.pop_front();
  if (busyUntil_ <= nowMs) return true;
  if (config_.queueDepth > 0 && waiting_.size() >= config_.queueDepth) return false;
  waiting_.push_back(busyUntil_);
  return true;
}

Response Device::Serve(Port port, const unsigned char *data, std::size_t len, std::int64_t nowMs) {
  // A reboot request skips the queue, the service time and the reply faults.
  if (port == Port::Application) return Application(data, len, nowMs);

  Response response;
  response.logLine = Describe(data, len, pointer_);
  // Tested before the queue, so an ignored request takes no place in it.
  if (StateAt(nowMs) != State::Bootloader) {
    response.logLine += " -- ignored: boot-loader not running";
    return response;
  }
  // A request that arrives during an erase, a page commit or another
  // request's service waits in the receive queue until the device is free.
  if (!Queue(nowMs)) {
    response.logLine += " -- dropped: receive queue full";
    return response;
  }
  const std::int64_t arrived = nowMs;
  // From here on nowMs is when the device takes the request up, not when it arrived: arriving at
  // 200 with busyUntil_ at 500, it waits 300 and is served at 500.
  const std::int64_t waited = std::max<std::int64_t>(0, busyUntil_ - nowMs);
  nowMs += waited;
  // Answer moves pointer_ past the block, but the corrupt and commit faults need the address where
  // it began.
  const unsigned readFrom = pointer_;
  std::vector<unsigned char> reply;
  std::string note, applied;
  const bool answered = Answer(data, len, &reply, &note, &applied, &response.saveFlash, nowMs);
  // Set here for refused requests too, since they return early; an answered one sets it again
  // below with the erase or commit time included.
  if (config_.serviceTimeMs > 0) busyUntil_ = nowMs + config_.serviceTimeMs;
  if (!answered) {
    response.logLine += " -- " + note;
    return response;
  }
  if (!note.empty()) response.logLine += " -- " + note;
  const Shaped shaped = ApplyFaults(data[0], readFrom, std::move(reply), std::move(applied), &response);

  std::int64_t later = waited;
  // A service time of 5 and an erase time of 2000 keep the device busy for 2005 ms. A noerase
  // fault does not shorten this: only the flash is left alone.
  const std::int64_t busyMs = config_.serviceTimeMs +
                              (data[0] == kErase ? config_.eraseTimeMs : shaped.commitMs);
  if (busyMs > 0) {
    busyUntil_ = nowMs + busyMs;
    later += busyMs;
  }
  if (shaped.commitMs > 0) {
    ++added_.commits;
    added_.commitMs += shaped.commitMs;
  }
  if (shaped.lateMs > 0) {
    ++added_.heldReplies;
    // The hold-back starts when the reply would otherwise have gone out. Arrival at 1000, later
    // 50, a reply delay of 10 and lateMs 200 give a span from 1060 to 1260.
    held_.from = arrived + later + config_.replyDelayMs;
    held_.until = held_.from + shaped.lateMs;
  }
  // Delays count from the arrival, so the wait and the busy time go onto each datagram, capped at
  // what an int holds.
  for (Outgoing &o : response.sends)
    o.delayMs = static_cast<int>(std::min<std::int64_t>(o.delayMs + later, INT_MAX));
  return response;
}

// The part of the held span that has passed by nowMs. For 1060 to 1260, a nowMs of 1100 gives 40,
// 1500 gives 200, and 1000 gives 0 instead of a negative time.
std::int64_t Device::HeldFor(std::int64_t nowMs) const {
  return std::max<std::int64_t>(0, std::min(held_.until, nowMs) - held_.from);
}

// Finished waits are summed in addedReplyMs_; the one still open is added to a copy only, so this
// can be called at any time without counting it twice.
AddedDelay Device::AddedDelayAt(std::int64_t nowMs) const {
  AddedDelay added = added_;
  added.replyMs = addedReplyMs_ + HeldFor(nowMs);
  return added;
}

Device::OnTheWay Device::Travel(const unsigned char *data, std::size_t len) {
  const unsigned char command = len > 0 ? data[0] : 0;
  // Counted before the lookup, so the first request is number 1, and lost requests count too. An
  // empty datagram counts as command 0.
  const unsigned k = ++arrivedCount_[command];
  const unsigned nth = ++arrivedTotal_;
  OnTheWay way;
  for (const Fault &f : faults_.For(command, k, nth)) {
    if (f.kind == FaultKind::DropRequest) way.lost = true;
    // The draw is made even when the request is already lost, so an earlier fault does not shift
    // the pattern of this one.
    if (f.kind == FaultKind::LoseRequest && faults_.LoseRequest(f.percent)) way.lost = true;
    if (f.kind == FaultKind::DupRequest && faults_.DuplicateRequest(f.percent))
      way.copies.push_back(static_cast<int>(faults_.DuplicateRequestDelay(f.value, f.value2)));
  }
  // Done after the loop, as a fault that loses the request may follow one that copied it.
  if (way.lost) way.copies.clear();
  return way;
}

// No path here fills sends: a reboot request gets no reply, and its effect is the change of state
// alone.
Response Device::Application(const unsigned char *data, std::size_t len, std::int64_t nowMs) {
  Response response;
  response.logLine = Describe(data, len, pointer_);
  if (StateAt(nowMs) != State::Application) {
    response.logLine += " -- ignored: application not running";
  } else if (len != 1 || data[0] != kReboot) {
    response.logLine += " -- ignored: not a reboot request";
  } else {
    // Without a boot time the boot-loader runs at once; otherwise StateAt makes the change at
    // bootAt_.
    state_ = config_.bootTimeMs > 0 ? State::Booting : State::Bootloader;
    bootAt_ = nowMs + config_.bootTimeMs;
    programming_ = false;
  }
  return response;
}

std::string Device::SysDescr() const {
  // Read without a test, so callers must check HasSnmpAgent first, as Snmp does. When both
  // settings are there, the flash address wins.
  if (!config_.sysDescrAt) return *config_.sysDescr;
  const std::vector<unsigned char> bytes = flash_.Read(*config_.sysDescrAt, kMaxSysDescrLength);
  // With neither byte found, the text is all that was read; with one at the very start, it is
  // empty.
  const auto end = std::find_if(bytes.begin(), bytes.end(), [](unsigned char c) { return c == 0x00 || c == 0xFF; });
  return std::string(bytes.begin(), end);
}

// Works beside the boot-loader's queue and busy time, so its reply waits for replyDelayMs only.
Response Device::Snmp(const unsigned char *data, std::size_t len, std::int64_t nowMs) {
  Response response;
  response.logLine = "SNMP len=" + std::to_string(len) + " -- ";
  std::vector<unsigned char> reply;
  std::string note;
  if (!config_.HasSnmpAgent()) {
    response.logLine += "ignored: no SNMP agent";
  } else if (StateAt(nowMs) != State::Application) {
    response.logLine += "ignored: application not running";
  } else if (AnswerSnmpGet(data, len, SysDescr(), &reply, &note)) {
    response.logLine += note;
    response.sends.push_back({false, std::move(reply), config_.replyDelayMs});
  } else {
    response.logLine += note;
  }
  return response;
}

// False means no reply, with the reason in *note; true may come with a note as well. Each case
// does its checks before it changes anything, so a refused request leaves the pointer, the flash
// and the mode alone. Keep that order in new commands.
bool Device::Answer(const unsigned char *data, std::size_t len, std::vector<unsigned char> *reply,
                    std::string *note, std::string *applied, bool *save, std::int64_t nowMs) {
  if (len == 0) {
    *note = "ignored: empty datagram";
    return false;
  }
  const unsigned char command = data[0];
  // Programming mode is entered by kProgramming and ends with a reboot or a restart.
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
    // A frame too short for the header always fails expectLength, which writes the note; bytes 1
    // to 3 may be read only after this.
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
    // The counts rise in ApplyFaults, after Answer, so + 1 gives the same numbers that it will use
    // for this request.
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
    // The size goes out high byte first: 256 becomes 01 00.
    case kBlockSize:
      if (!expectLength(1)) return false;
      *reply = {kYes, static_cast<unsigned char>(config_.blockSize >> 8),
                static_cast<unsigned char>(config_.blockSize & 0xFF)};
      return true;
    case kErase: {
      if (!expectLength(1)) return false;
      // A skipped erase is still answered with kCR, so the flasher hears of success while the old
      // contents remain.
      bool skip = false;
      for (const Fault &f : faults()) skip = skip || f.kind == FaultKind::NoErase;
      if (!skip) flash_.Erase();
      *reply = {kCR};
      return true;
    }
    case kSetAddress: {
      if (!expectLength(3)) return false;
      const unsigned address = data[1] * 256u + data[2];
      if (address != 0 && config_.seek == Seek::Refuse) {
        *note = "refused: address not 0";
        return false;
      }
      if (address != 0 && config_.seek == Seek::Off) *note = "address ignored";
      // For address 0x1200, On sets the pointer to 0x1200, while Off sets it to 0 and still
      // answers kCR.
      pointer_ = config_.seek == Seek::On ? address : 0;
      *reply = {kCR};
      return true;
    }
    case kWriteBlock: {
      // The order matters: blockCount fills n, on which the expected length depends.
      if (!blockCount(&n) || !expectLength(n + kBlockHeaderSize)) return false;
      bool skip = false;
      for (const Fault &f : faults()) {
        // No early exit, so each nowrite fault draws once for every well-formed block.
        if (f.kind == FaultKind::NoWrite && faults_.SkipWrite(f.percent)) skip = true;
      }
      if (skip) {
        *applied = FaultName(FaultKind::NoWrite);
      } else if (flash_.Program(pointer_, data + kBlockHeaderSize, n) < n) {
        *note = "write past the end of flash dropped";
      }
      // Moves on by the whole block even when the write was skipped or cut off, so the following
      // blocks keep their places.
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
      if (config_.neverBoots) {
        // Nothing leads out of Hung: StateAt has no step for it, and each port ignores requests in
        // this state.
        state_ = State::Hung;
      } else {
        state_ = config_.appStartMs > 0 ? State::Starting : State::Application;
        // Counted from when the request was taken up, so time spent in the queue comes on top.
        appAt_ = nowMs + config_.appStartMs;
      }
      programming_ = false;
      *reply = {kCR};
      return true;
    default:
      *note = "ignored: unknown command";
      return false;
  }
}

// Called for answered requests only. Faults apply in the order of the plan and build on each
// other: short then big pads the cut reply, big then short cuts the padded one.
Device::Shaped Device::ApplyFaults(unsigned char command, unsigned readFrom,
                                   std::vector<unsigned char> reply, std::string applied,
                                   Response *response) {
  const unsigned k = ++answeredCount_[command];
  const unsigned nth = ++answeredTotal_;
  const std::vector<Fault> faults = faults_.For(command, k, nth);
  const auto name = [&](FaultKind kind) {
    applied += applied.empty() ? FaultName(kind) : std::string(",") + FaultName(kind);
  };

  // Every random fault draws for every reply it hits, whatever the others
  // do, so each keeps its pattern when faults are added or taken away.
  Shaped shaped;
  const char *gone = nullptr;  // why no reply goes out
  bool empty = false, duplicate = false;
  std::vector<unsigned> copies;  // delays of the copies of dups faults
  std::vector<Outgoing> before;
  for (const Fault &f : faults) {
    switch (f.kind) {
      case FaultKind::Drop:
        if (gone == nullptr) gone = "drop";
        break;
      case FaultKind::Lose:
        // The draw must stand first: with gone tested before it, an earlier drop would skip the
        // draw and shift the later ones.
        if (faults_.Lose(f.percent) && gone == nullptr) gone = "lost";
        break;
      case FaultKind::Corrupt:
        name(f.kind);
        // f.value is a flash address. In a read from 0x0100, a fault at 0x0102 changes byte 2 by
        // XOR with value2; an address outside the block changes nothing. The first test keeps the
        // unsigned subtraction from wrapping.
        if (f.value >= readFrom && f.value - readFrom < reply.size()) reply[f.value - readFrom] ^= f.value2;
        break;
      case FaultKind::Reply:
        name(f.kind);
        reply = f.bytes;
        break;
      case FaultKind::Short:
        name(f.kind);
        if (reply.size() > f.value) reply.resize(f.value);
        break;
      case FaultKind::Big:
        name(f.kind);
        if (reply.size() < kBigDatagram) reply.resize(kBigDatagram, kBigFiller);
        break;
      case FaultKind::Late:
        name(f.kind);
        shaped.lateMs += f.value;
        break;
      case FaultKind::Jitter:
        name(f.kind);
        shaped.lateMs += faults_.Jitter(f.value, f.value2);
        break;
      case FaultKind::Tail:
        if (faults_.Tail(f.percent)) {
          name(f.kind);
          shaped.lateMs += f.value;
        }
        break;
      case FaultKind::Every:
        // For '*' the period runs over all answered requests, otherwise over those of this
        // command: a value of 3 delays numbers 3, 6 and 9. ParseFault refuses a period of 0, which
        // would divide by zero here.
        if ((f.command == '*' ? nth : k) % f.value == 0) {
          name(f.kind);
          shaped.lateMs += f.value2;
        }
        break;
      case FaultKind::Link:
        // Not named: it is the way every reply takes, not this reply's fault.
        shaped.lateMs += f.value;
        break;
      case FaultKind::Empty:
        name(f.kind);
        empty = true;
        break;
      case FaultKind::Duplicate:
        name(f.kind);
        duplicate = true;
        break;
      case FaultKind::Dups:
        if (faults_.Duplicate(f.percent)) {
          name(f.kind);
          copies.push_back(faults_.DuplicateDelay(f.value, f.value2));
        }
        break;
      case FaultKind::Foreign:
        name(f.kind);
        // The delay, and the bytes when none were given, are filled in after the loop, when the
        // reply has its final shape.
        before.push_back({true, f.bytes, 0});
        break;
      case FaultKind::Commit:
        // Only a block that starts on a multiple of the value pays: with 512, those at 0 and 512
        // do and the one at 256 does not.
        if (readFrom % f.value == 0) {
          name(f.kind);
          shaped.commitMs += f.value2;
        }
        break;
      case FaultKind::NoErase:
        name(f.kind);
        break;
      // Request faults took their requests before this; nowrite is named by Answer.
      case FaultKind::DropRequest:
      case FaultKind::LoseRequest:
      case FaultKind::DupRequest:
      case FaultKind::NoWrite:
        break;
    }
  }
  if (gone != nullptr) {
    // The device acted, a page commit included; only the reply is missing.
    response->logLine += std::string(" -- fault: ") + gone;
    if (shaped.commitMs > 0) response->logLine += ", commit";
    // With no reply to hold back, Serve must not record a held one.
    shaped.lateMs = 0;
    return shaped;
  }
  if (!applied.empty()) response->logLine += " -- fault: " + applied;

  const int delay = config_.replyDelayMs;
  // Empty and foreign datagrams get the plain reply delay; the hold-back applies to the true reply
  // and its copies.
  if (empty) response->sends.push_back({false, {}, delay});
  for (Outgoing &o : before) {
    if (o.bytes.empty()) o.bytes = reply;  // a foreign copy of the right reply
    o.delayMs = delay;
    response->sends.push_back(std::move(o));
  }
  const auto after = [&](std::int64_t ms) {
    // The sum is made in 64 bits and then capped, so several long delays together cannot overflow
    // the int.
    return static_cast<int>(std::min<std::int64_t>(delay + shaped.lateMs + ms, INT_MAX));
  };
  response->sends.push_back({false, reply, after(0)});
  if (duplicate) response->sends.push_back({false, reply, after(0)});
  for (unsigned copy : copies) response->sends.push_back({false, reply, after(copy)});
  return shaped;
}

}  // namespace pelk::sim
