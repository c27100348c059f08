#include "pelk/bootloader_link.h"

#include <cstring>
#include <utility>

namespace pelk {

WaitPolicy ConsoleWaitPolicy(std::function<void()> progressMark) {
  WaitPolicy policy;
  policy.polls = 30;
  policy.pollIntervalMs = 50;
  policy.rebootPauseMs = 500;
  policy.returnsLastReceive = true;
  if (progressMark) {
    policy.afterFailedPoll = [mark = std::move(progressMark)](int k) {
      if (k == 1 || k == 11 || k == 21) mark();
    };
  }
  return policy;
}

WaitPolicy WindowedWaitPolicy(std::function<void()> processEvents) {
  WaitPolicy policy;
  policy.polls = 100;
  policy.pollIntervalMs = 10;
  policy.rebootPauseMs = 1000;
  policy.returnsLastReceive = false;
  policy.processEvents = std::move(processEvents);
  return policy;
}

BootloaderLink::BootloaderLink(WaitPolicy policy, LinkPorts ports, std::unique_ptr<UdpSocket> socket,
                               Clock *clock)
    : policy_(std::move(policy)),
      ports_(ports),
      socket_(socket ? std::move(socket) : MakeSystemUdpSocket()),
      clock_(clock ? clock : &SystemClock()),
      destPort_(ports.reboot) {}

BootloaderLink::~BootloaderLink() { Close(); }

OpenResult BootloaderLink::Open() {
  const OpenResult result = socket_->Open(ports_.local);
  open_ = result.status == OpenStatus::Ok;
  return result;
}

std::uint16_t BootloaderLink::LocalPort() const { return open_ ? socket_->LocalPort() : 0; }

void BootloaderLink::SetDevice(std::uint32_t addr) {
  device_ = addr;
  destPort_ = ports_.reboot;
}

void BootloaderLink::SendReboot() {
  const unsigned char reboot = cmd::kReboot;
  SendCommand(&reboot, 1);
  destPort_ = ports_.command;
}

void BootloaderLink::PauseAfterReboot() {
  if (!policy_.processEvents || policy_.pollIntervalMs <= 0) {
    clock_->SleepMs(policy_.rebootPauseMs);
    return;
  }
  for (int waited = 0; waited < policy_.rebootPauseMs; waited += policy_.pollIntervalMs) {
    clock_->SleepMs(policy_.pollIntervalMs);
    policy_.processEvents();
  }
}

void BootloaderLink::SendCommand(const void *bytes, std::size_t len) {
  // Without a usable address nothing goes out; the wait then sees no answer.
  if (!open_ || device_ == 0) return;
  socket_->SendTo(device_, destPort_, bytes, len);
}

void BootloaderLink::SendSetAddressToStart() {
  const unsigned char frame[3] = {cmd::kSetAddress, 0x00, 0x00};
  SendCommand(frame, sizeof frame);
}

void BootloaderLink::SendWriteBlock(const char *data, unsigned count) {
  if (count > kMaxBlockSize) return;  // cannot fit the frame; callers check the block size
  frame_[0] = cmd::kWriteBlock;
  frame_[1] = static_cast<unsigned char>(count >> 8);
  frame_[2] = static_cast<unsigned char>(count & 0xFF);
  frame_[3] = cmd::kBlockMarker;
  if (count > 0) std::memcpy(frame_ + kBlockHeaderSize, data, count);
  SendCommand(frame_, count + kBlockHeaderSize);
}

void BootloaderLink::SendReadBlock(unsigned count) {
  frame_[0] = cmd::kReadBlock;
  frame_[1] = static_cast<unsigned char>((count >> 8) & 0xFF);
  frame_[2] = static_cast<unsigned char>(count & 0xFF);
  frame_[3] = cmd::kBlockMarker;
  SendCommand(frame_, kBlockHeaderSize);
}

// One non-waiting receive. Returns the reply length when a datagram of at
// least one byte came from the device (*accepted set); 0 for an empty
// datagram and -1 for nothing or a foreign sender. Anything not taken is
// wiped, so the frame only ever holds the reply.
long BootloaderLink::Poll(bool *accepted) {
  std::uint32_t from = 0;
  const long n = socket_->Receive(frame_, kFrameSize, &from);
  if (n >= 1 && from == device_) {
    *accepted = true;
    return n;
  }
  if (n >= 0) std::memset(frame_, 0, kFrameSize);
  return n > 0 ? -1 : n;
}

int BootloaderLink::WaitForAnswer() {
  std::memset(frame_, 0, kFrameSize);
  long last = -1;
  bool accepted = false;
  const std::int64_t start = clock_->NowMs();
  for (int k = 1; k <= policy_.polls; ++k) {
    const std::int64_t slotEnd = start + static_cast<std::int64_t>(k) * policy_.pollIntervalMs;
    last = Poll(&accepted);
    if (accepted) return static_cast<int>(last);
    if (policy_.processEvents) policy_.processEvents();
    // Wait out the rest of the slot on the socket: a reply ends it at once,
    // foreign or empty datagrams neither end nor shorten it.
    for (;;) {
      std::int64_t now = clock_->NowMs();
      if (now >= slotEnd) break;
      if (!socket_->WaitReadable(static_cast<int>(slotEnd - now))) {
        now = clock_->NowMs();
        if (now < slotEnd) clock_->SleepMs(static_cast<int>(slotEnd - now));
        break;
      }
      const long n = Poll(&accepted);
      if (accepted) return static_cast<int>(n);
      last = n;
    }
    if (policy_.afterFailedPoll) policy_.afterFailedPoll(k);
  }
  return policy_.returnsLastReceive ? static_cast<int>(last) : 0;
}

void BootloaderLink::Close() {
  if (open_) socket_->Close();
  open_ = false;
}

}  // namespace pelk
