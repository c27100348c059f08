/*
 * Sends bootloader commands to one device and waits for its answers. SetDevice aims at the reboot
 * port and SendReboot then moves to the command port, so SetDevice must come before each reboot.
 * Block frames are built in the same buffer that receives the answer, so a wait wipes the frame
 * last sent.
 */
#include "pelk/bootloader_link.h"

#include <cstring>
#include <utility>

namespace pelk {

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
  // An interval of 0 would never advance the loop below, so that case takes the single sleep too.
  if (!policy_.processEvents || policy_.pollIntervalMs <= 0) {
    clock_->SleepMs(policy_.rebootPauseMs);
    return;
  }
  // The pause is rounded up to whole intervals: 500 ms at an interval of 200 sleeps three times,
  // 600 ms in all.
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
  SendCommand(kSetAddressFrame, sizeof kSetAddressFrame);
}

void BootloaderLink::SendWriteBlock(const char *data, unsigned count) {
  if (count > kMaxBlockSize) return;  // cannot fit the frame; callers check the block size
  PutBlockHeader(frame_, cmd::kWriteBlock, count);
  // An empty block may come with a null pointer, which memcpy must not be given.
  if (count > 0) std::memcpy(frame_ + kBlockHeaderSize, data, count);
  SendCommand(frame_, count + kBlockHeaderSize);
}

void BootloaderLink::SendReadBlock(unsigned count) {
  PutBlockHeader(frame_, cmd::kReadBlock, count);
  SendCommand(frame_, kBlockHeaderSize);
}

int BootloaderLink::WaitForAnswer() {
  return WaitForDatagram(*socket_, device_, frame_, kFrameSize, policy_, *clock_);
}

void BootloaderLink::Close() {
  if (open_) socket_->Close();
  open_ = false;
}

}  // namespace pelk
