/*
 * Acts out the device's side of a link on a clock the caller passes in: nothing here sleeps, and
 * each reply is recorded with the time it is due. A request passes through Receive, which applies
 * the faults scripted for its index, then Take, which decides whether the device hears it and
 * when, then Answer, which changes the flash and builds the reply. The three share the write and
 * read pointer, the mode flags and the time until which the device is busy, so requests must be
 * passed in time order.
 */
#include "fake_device.h"

#include <algorithm>
#include <cstdio>

namespace pelk_test {

FakeDevice::FakeDevice(unsigned blockSize, std::vector<unsigned char> flash)
    : blockSize_(blockSize), flash_(std::move(flash)) {}

void FakeDevice::Log(std::string line) {
  // echoLog has no effect while log is null.
  if (log == nullptr) return;
  if (echoLog) std::fprintf(stderr, "%s\n", line.c_str());
  log->push_back(std::move(line));
}

void FakeDevice::Receive(std::uint16_t port, const std::vector<unsigned char> &bytes,
                         std::size_t index, std::int64_t nowMs, std::vector<Delivery> *replies) {
  // Due copies act before the current request is even checked for loss, so a lost datagram still
  // brings them out, earliest first.
  while (!copies_.empty() && copies_.begin()->first <= nowMs) {
    const Copy copy = copies_.begin()->second;
    copies_.erase(copies_.begin());
    // A copy carries no faults of its own and is taken at its due time: one due at 850 but handled
    // at 900 is answered as of 850.
    Take(copy.port, copy.bytes, Fault{}, copy.atMs, replies, "copy");
  }
  const auto found = faults.find(index);
  const Fault fault = found == faults.end() ? Fault{} : found->second;
  if (fault.requestLost) {
    Log(std::to_string(nowMs) + " #" + std::to_string(index) + " lost");
    return;
  }
  // The original acts before its immediate copy, so a duplicated block is written twice, the
  // second time where the first left the pointer.
  Take(port, bytes, fault, nowMs, replies, ("#" + std::to_string(index)).c_str());
  if (!fault.requestDuplicated) return;
  if (fault.requestCopyLateMs <= 0) {
    Take(port, bytes, Fault{}, nowMs, replies, "copy");
  } else {
    const std::int64_t at = nowMs + fault.requestCopyLateMs;
    copies_.insert({at, {at, port, bytes}});
  }
}

void FakeDevice::Take(std::uint16_t port, const std::vector<unsigned char> &bytes,
                      const Fault &fault, std::int64_t nowMs, std::vector<Delivery> *replies,
                      const char *what) {
  if (port == 1200) {
    // Only the application listens there; the boot-loader ignores it.
    if (application_ && !bytes.empty() && bytes[0] == 'X' && bootMs >= 0) {
      application_ = false;
      programming_ = false;
      bootAtMs_ = nowMs + bootMs;
    }
    return;
  }
  // Silent until an 'X' has started the boot-loader and its boot time has passed; requests sent
  // earlier are dropped, not queued.
  if (application_ || bootAtMs_ < 0 || nowMs < bootAtMs_) return;
  // Busy (a page commit, another request's service): the request waits in
  // the receive queue, or is dropped when the queue is full.
  while (!waiting_.empty() && waiting_.front() <= nowMs) waiting_.pop_front();
  if (busyUntilMs_ > nowMs) {
    if (queueDepth > 0 && waiting_.size() >= queueDepth) return;
    waiting_.push_back(busyUntilMs_);
  }
  // From here nowMs is when the request is read. With serviceMs 10 and queueDepth 1, requests at
  // 1000, 1001, 1002 and 1015 are answered at 1010, 1020, not at all, and 1030.
  nowMs = std::max(nowMs, busyUntilMs_);
  int eraseDelayMs = 0;  // the erase's reply waits; the device does not
  // Kept before Answer moves the pointer, since the page test below needs the block's start: with
  // 256-byte pages, a block at 256 pays for a commit and one at 384 does not.
  const std::size_t writeAt = pointer_;
  std::vector<unsigned char> reply = Answer(bytes, &eraseDelayMs);
  int busyMs = serviceMs;
  if (pageBytes > 0 && !bytes.empty() && bytes[0] == 'B' && !reply.empty() && writeAt % pageBytes == 0)
    busyMs += pageCommitMs;
  if (busyMs > 0) busyUntilMs_ = nowMs + busyMs;
  if (log != nullptr) {
    std::string line = std::to_string(nowMs) + " " + what + " " + static_cast<char>(bytes[0]);
    if (bytes.size() >= 3 && bytes[0] != 'A') line += std::to_string(bytes[1] * 256u + bytes[2]);
    line += " at " + std::to_string(writeAt) + " -> ";
    line += reply.empty() ? "nothing" : fault.replyLost ? "reply lost" : std::to_string(reply.size()) + " bytes";
    Log(line);
  }
  if (reply.empty() || fault.replyLost) return;
  // Flipping a bit guarantees a different byte: 0x0D becomes 0x2D.
  if (fault.wrongFirstByte && bytes[0] != 'g') reply[0] = static_cast<unsigned char>(reply[0] ^ 0x20);
  std::int64_t at = nowMs + replyDelayMs + eraseDelayMs + busyMs;
  // The counter comes last in the condition, so replies to other commands, and replies lost above,
  // don't advance it.
  if (lateEvery > 0 && (lateCommand == 0 || bytes[0] == lateCommand) && ++lateCounted_ % lateEvery == 0) {
    at += lateEveryMs;
    if (lateHoldsUp) busyUntilMs_ = nowMs + busyMs + lateEveryMs;
  }
  // Garbage arrives at the reply's time without lateMs, so a late reply can trail it by a long
  // way.
  if (fault.emptyBefore) replies->push_back({at, {}});
  if (fault.foreignBefore) replies->push_back({at, std::vector<unsigned char>(7, 0xA5)});
  replies->push_back({at + fault.lateMs, reply});
  if (fault.duplicated) replies->push_back({at + fault.lateMs + fault.duplicateLateMs, reply});
  if (log != nullptr) {
    std::string line = "  arrives " + std::to_string(at + fault.lateMs);
    if (fault.duplicated) line += " and " + std::to_string(at + fault.lateMs + fault.duplicateLateMs);
    if (fault.emptyBefore || fault.foreignBefore) line += " (garbage before)";
    Log(line);
  }
}

std::vector<unsigned char> FakeDevice::Answer(const std::vector<unsigned char> &bytes,
                                              int *extraDelayMs) {
  if (bytes.empty()) return {};
  const unsigned char command = bytes[0];
  const unsigned count = bytes.size() >= 4 ? bytes[1] * 256u + bytes[2] : 0;
  switch (command) {
    case 'Q': return {'Y'};
    case 'P': programming_ = true; return {0x0D};
    case 'b':
      if (!programming_) return {};
      return {'Y', static_cast<unsigned char>(blockSize_ >> 8),
              static_cast<unsigned char>(blockSize_ & 0xFF)};
    case 'e':
      if (!programming_) return {};
      // Counting happens even when nothing is erased: with lyingErases 1, the first erase leaves
      // the flash as it was and the second fills it.
      if (erases_++ >= lyingErases) std::fill(flash_.begin(), flash_.end(), 0xFF);
      *extraDelayMs = eraseMs;
      return {0x0D};
    case 'A': {
      if (!programming_ || bytes.size() != 3) return {};
      const unsigned address = bytes[1] * 256u + bytes[2];
      if (address != 0 && seek == Seek::Refuse) return {};
      // Tested before the count goes up, so seeksHonoured 1 honours exactly the first nonzero
      // address. Address 0 is not counted.
      const bool honoured = seeksHonoured < 0 || seeks_ < seeksHonoured;
      if (address != 0) ++seeks_;
      pointer_ = seek == Seek::On && honoured ? address : 0;
      return {0x0D};
    }
    case 'B': {
      if (!programming_ || count == 0 || count > blockSize_ || bytes.size() != count + 4u) return {};
      // Only well-formed blocks are numbered. A lost one is still acknowledged and still moves the
      // pointer, so just a read-back shows it.
      const bool sticks = lostWrites.count(writes_++) == 0;
      for (unsigned i = 0; i < count && sticks; ++i) {
        // Bits are only cleared: 0x3C written over 0x0F leaves 0x0C.
        if (pointer_ + i < flash_.size()) flash_[pointer_ + i] &= bytes[4 + i];
      }
      pointer_ += count;
      return {0x0D};
    }
    case 'g': {
      if (!programming_ || count == 0 || count > blockSize_ || bytes.size() != 4) return {};
      // Addresses past the end of the flash read as 0xFF, like erased ones.
      std::vector<unsigned char> data(count, 0xFF);
      for (unsigned i = 0; i < count; ++i) {
        const std::size_t at = pointer_ + i;
        if (at < flash_.size()) data[i] = flash_[at];
        if (static_cast<long>(at) == badByte) data[i] = static_cast<unsigned char>(data[i] ^ 0x10);
      }
      pointer_ += count;
      return data;
    }
    case 'E':
      // Back in the application, the device ignores everything but a new 'X' on port 1200.
      application_ = true;
      programming_ = false;
      return {0x0D};
    default: return {};
  }
}

}  // namespace pelk_test
