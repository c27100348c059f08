#include "../record_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pelk::station {
namespace {

class StandardOutput : public StreamSink {
 public:
  bool Write(const std::string &bytes, std::string *error) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // EPIPE rather than a SIGPIPE: pelk station ignores that signal from its start.
        *error = std::string("standard output: ") + std::strerror(n < 0 ? errno : EIO);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<StreamSink> StandardOutputSink() { return std::make_unique<StandardOutput>(); }

}  // namespace pelk::station
