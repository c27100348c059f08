// Measures the request/reply round trip to a PELK boot-loader (or pelk-sim):
// one reboot request, then many 'Q' exchanges, each timed on its own.
//   pelk-rtt-probe DEVICE_ADDR [EXCHANGES]
// Prints "exchanges=N mean_us=M median_us=D" and exits 1 when a reply is missing.
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "pelk/bootloader_link.h"
#include "pelk/udp_socket.h"

namespace {

constexpr int kWarmUp = 50;
constexpr int kReplyTimeoutMs = 1000;
constexpr int kBootPauseMs = 500;

// One 'Q' and its 'Y', in microseconds; negative when no reply came.
double Exchange(pelk::UdpSocket &socket, std::uint32_t device) {
  using Clock = std::chrono::steady_clock;
  const unsigned char find = pelk::cmd::kFind;
  unsigned char reply[pelk::kFrameSize];
  const Clock::time_point start = Clock::now();
  socket.SendTo(device, pelk::kBootloaderPort, &find, 1);
  while (socket.WaitReadable(kReplyTimeoutMs)) {
    pelk::Sender from;
    const long n = socket.Receive(reply, sizeof reply, &from);
    if (n >= 1 && from.addr == device && reply[0] == pelk::cmd::kYes) {
      return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DEVICE_ADDR [EXCHANGES]\n", argv[0]);
    return 2;
  }
  in_addr device{};
  if (inet_pton(AF_INET, argv[1], &device) != 1) {
    std::fprintf(stderr, "not an IPv4 address: %s\n", argv[1]);
    return 2;
  }
  const int count = argc > 2 ? std::atoi(argv[2]) : 2000;
  if (count < 1) {
    std::fprintf(stderr, "exchanges must be positive\n");
    return 2;
  }

  std::unique_ptr<pelk::UdpSocket> socket = pelk::MakeSystemUdpSocket();
  if (socket->Open(0).status != pelk::OpenStatus::Ok) {
    std::perror("socket");
    return 1;
  }
  const unsigned char reboot = pelk::cmd::kReboot;
  socket->SendTo(device.s_addr, pelk::kRebootPort, &reboot, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(kBootPauseMs));

  std::vector<double> times;
  for (int i = 0; i < kWarmUp + count; ++i) {
    const double us = Exchange(*socket, device.s_addr);
    if (us < 0) {
      std::fprintf(stderr, "no reply to exchange %d\n", i + 1);
      return 1;
    }
    if (i >= kWarmUp) times.push_back(us);
  }
  double sum = 0;
  for (double t : times) sum += t;
  std::sort(times.begin(), times.end());
  std::printf("exchanges=%d mean_us=%.1f median_us=%.1f\n", count, sum / count,
              times[times.size() / 2]);
  return 0;
}
