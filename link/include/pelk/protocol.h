// The boot-loader's wire protocol: ports, command bytes, the block-size
// rules and the frames that carry more than one byte. Shared by the blocking
// link and the sans-I/O device session; nothing here does I/O.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelk {

constexpr std::uint16_t kRebootPort = 1200;
constexpr std::uint16_t kBootloaderPort = 3000;
constexpr std::uint16_t kLocalPort = 3000;
constexpr std::size_t kFrameSize = 1024;
constexpr unsigned kBlockHeaderSize = 4;
constexpr unsigned kMaxBlockSize = kFrameSize - kBlockHeaderSize;  // 1020
constexpr unsigned kReadBackLimit = 0xE000;

namespace cmd {
constexpr unsigned char kReboot = 'X';
constexpr unsigned char kFind = 'Q';
constexpr unsigned char kProgramming = 'P';
constexpr unsigned char kBlockSize = 'b';
constexpr unsigned char kErase = 'e';
constexpr unsigned char kSetAddress = 'A';
constexpr unsigned char kWriteBlock = 'B';
constexpr unsigned char kReadBlock = 'g';
constexpr unsigned char kRestart = 'E';
constexpr unsigned char kBlockMarker = 'F';
constexpr unsigned char kYes = 'Y';
constexpr unsigned char kCR = 0x0D;
}  // namespace cmd

inline bool BlockSizeUsable(unsigned size) { return size >= 1 && size <= kMaxBlockSize; }

// Block size from a 'b' reply: bytes 1-2, high byte first.
inline unsigned BlockSizeFromReply(const unsigned char *reply) { return reply[1] * 256u + reply[2]; }

// 'A' 00 00: the only address the programs ever set.
constexpr unsigned char kSetAddressFrame[3] = {cmd::kSetAddress, 0x00, 0x00};
// The highest address the two bytes of 'A' carry.
constexpr unsigned kMaxSetAddress = 0xFFFF;

// Writes 'A' with `address` (at most kMaxSetAddress) into the 3 bytes of
// `frame`, high byte first as the protocol's other 16-bit fields.
inline void PutSetAddress(unsigned char *frame, unsigned address) {
  frame[0] = cmd::kSetAddress;
  frame[1] = static_cast<unsigned char>((address >> 8) & 0xFF);
  frame[2] = static_cast<unsigned char>(address & 0xFF);
}

// Writes the 4-byte header of a 'B' (write) or 'g' (read) frame of `count`
// bytes into `frame`; the length goes high byte first.
inline void PutBlockHeader(unsigned char *frame, unsigned char command, unsigned count) {
  frame[0] = command;
  frame[1] = static_cast<unsigned char>((count >> 8) & 0xFF);
  frame[2] = static_cast<unsigned char>(count & 0xFF);
  frame[3] = cmd::kBlockMarker;
}

}  // namespace pelk
