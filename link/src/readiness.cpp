#include "pelk/readiness.h"

#include <memory>

namespace pelk {

WaitResult WaitReadable(const std::vector<NativeSocket> &sockets, int timeoutMs, std::vector<bool> *readable) {
  // std::vector<bool> has no bool array inside; go through one of our own.
  std::unique_ptr<bool[]> flags(new bool[sockets.size() + 1]());
  const WaitResult result = WaitReadable(sockets.data(), sockets.size(), timeoutMs, flags.get());
  readable->assign(flags.get(), flags.get() + sockets.size());
  return result;
}

}  // namespace pelk
