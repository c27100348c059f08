// The SNMP run's datagrams, over the link's socket layer and its wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "diag/snmp_message.h"
#include "pelk/clock.h"
#include "pelk/udp_socket.h"

namespace diag {

// Sends the request to the device's SNMP port. A device address of 0 (a
// name that did not resolve) sends nothing: the wildcard address would reach
// this host's own agent.
void SendSnmpRequest(pelk::UdpSocket &socket, std::uint32_t device, const std::uint8_t *request,
                     std::size_t size);

// Clears the buffer and waits about a second (100 polls 10 ms apart,
// processEvents run between them) for the first datagram of at least one
// byte from the device. Its length, or 0 when none came.
int WaitForSnmpAnswer(pelk::UdpSocket &socket, std::uint32_t device, std::uint8_t (&buffer)[kSnmpBufferSize],
                      std::function<void()> processEvents, pelk::Clock &clock = pelk::SystemClock());

}  // namespace diag
