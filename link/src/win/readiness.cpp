// select() over every socket given; Winsock's sets hold up to FD_SETSIZE.
#include "pelk/readiness.h"

#include <winsock2.h>
#include <windows.h>

namespace pelk {

WaitResult WaitReadable(const NativeSocket *sockets, std::size_t count, int timeoutMs, bool *readable) {
  if (timeoutMs < 0) timeoutMs = 0;
  fd_set readSet;
  FD_ZERO(&readSet);
  for (std::size_t i = 0; i < count; ++i) {
    readable[i] = false;
    if (sockets[i] != kNoSocket && readSet.fd_count < FD_SETSIZE) FD_SET(static_cast<SOCKET>(sockets[i]), &readSet);
  }
  WaitResult result;
  // Winsock's select refuses an empty set; the wait is then only a sleep.
  if (readSet.fd_count == 0) {
    Sleep(static_cast<DWORD>(timeoutMs));
    return result;
  }
  timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  const int ready = ::select(0, &readSet, nullptr, nullptr, &timeout);
  if (ready == SOCKET_ERROR) {
    result.error = WSAGetLastError();
    result.status = result.error == WSAEINTR ? WaitStatus::Interrupted : WaitStatus::Failed;
    return result;
  }
  if (ready == 0) return result;
  for (std::size_t i = 0; i < count; ++i)
    readable[i] = sockets[i] != kNoSocket && FD_ISSET(static_cast<SOCKET>(sockets[i]), &readSet);
  result.status = WaitStatus::Ready;
  return result;
}

}  // namespace pelk
