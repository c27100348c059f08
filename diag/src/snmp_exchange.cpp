#include "diag/snmp_exchange.h"

#include <utility>

#include "pelk/datagram_wait.h"

namespace diag {

void SendSnmpRequest(pelk::UdpSocket &socket, std::uint32_t device, const std::uint8_t *request,
                     std::size_t size) {
  if (device != 0) socket.SendTo(device, kSnmpPort, request, size);
}

int WaitForSnmpAnswer(pelk::UdpSocket &socket, std::uint32_t device, std::uint8_t (&buffer)[kSnmpBufferSize],
                      std::function<void()> processEvents, pelk::Clock &clock) {
  // The window's wait: the same polls as its flashing run.
  const pelk::WaitPolicy policy = pelk::WindowedWaitPolicy(std::move(processEvents));
  const int received = pelk::WaitForDatagram(socket, device, buffer, sizeof buffer, policy, clock);
  return received > 0 ? received : 0;
}

}  // namespace diag
