// poll(2) over every socket given.
#include "pelk/readiness.h"

#include <poll.h>

#include <cerrno>
#include <vector>

namespace pelk {

WaitResult WaitReadable(const NativeSocket *sockets, std::size_t count, int timeoutMs, bool *readable) {
  std::vector<pollfd> polled(count);
  for (std::size_t i = 0; i < count; ++i) {
    readable[i] = false;
    // poll skips negative descriptors, which is what kNoSocket asks for.
    polled[i] = {sockets[i] < 0 ? -1 : static_cast<int>(sockets[i]), POLLIN, 0};
  }
  WaitResult result;
  const int ready = ::poll(polled.data(), static_cast<nfds_t>(count), timeoutMs < 0 ? 0 : timeoutMs);
  if (ready < 0) {
    result.error = errno;
    result.status = errno == EINTR ? WaitStatus::Interrupted : WaitStatus::Failed;
    return result;
  }
  if (ready == 0) return result;
  // An error or hang-up also counts as readable: the read that follows
  // reports it instead of the wait spinning on it.
  for (std::size_t i = 0; i < count; ++i)
    readable[i] = (polled[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
  result.status = WaitStatus::Ready;
  return result;
}

}  // namespace pelk
