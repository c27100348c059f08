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

int BootloaderLink::WaitForAnswer() {
  return WaitForDatagram(*socket_, device_, frame_, kFrameSize, policy_, *clock_);
}

void BootloaderLink::Close() {
  if (open_) socket_->Close();
  open_ = false;
}

}  // namespace pelk
