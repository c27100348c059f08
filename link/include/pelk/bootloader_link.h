// The boot-loader link: one UDP socket, the device's address, a 1024-byte
// frame buffer and the wait for one reply under a per-program policy.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "pelk/clock.h"
#include "pelk/datagram_wait.h"
#include "pelk/protocol.h"
#include "pelk/udp_socket.h"

namespace pelk {

struct LinkPorts {
  std::uint16_t local = kLocalPort;
  std::uint16_t reboot = kRebootPort;
  std::uint16_t command = kBootloaderPort;
};

class BootloaderLink {
 public:
  BootloaderLink(WaitPolicy policy, LinkPorts ports = {},
                 std::unique_ptr<UdpSocket> socket = nullptr, Clock *clock = nullptr);
  ~BootloaderLink();

  OpenResult Open();
  bool IsOpen() const { return open_; }
  std::uint16_t LocalPort() const;

  // Device IPv4 address in network byte order; destination port 1200 until
  // SendReboot. Address 0 means "no usable address": nothing is sent.
  void SetDevice(std::uint32_t addr);
  std::uint32_t Device() const { return device_; }

  // 'X' to the reboot port; later requests go to the command port.
  void SendReboot();
  // The policy's pause after the reboot request.
  void PauseAfterReboot();

  void SendCommand(const void *bytes, std::size_t len);
  void SendByte(unsigned char c) { SendCommand(&c, 1); }
  void SendSetAddressToStart();                            // 'A' 00 00
  void SendWriteBlock(const char *data, unsigned count);   // 'B' n n 'F' data
  void SendReadBlock(unsigned count);                      // 'g' n n 'F'

  // Waits for the reply to the last request; it lies in Frame().
  int WaitForAnswer();

  const unsigned char *Frame() const { return frame_; }
  // Block size from a 'b' reply: bytes 1-2, high byte first.
  unsigned BlockSizeFromReply() const { return pelk::BlockSizeFromReply(frame_); }

  void Close();

 private:
  WaitPolicy policy_;
  LinkPorts ports_;
  std::unique_ptr<UdpSocket> socket_;
  Clock *clock_;
  bool open_ = false;
  std::uint32_t device_ = 0;
  std::uint16_t destPort_;
  unsigned char frame_[kFrameSize] = {};
};

}  // namespace pelk
