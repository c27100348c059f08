#include "../record_stream.h"

#include <windows.h>

#include <algorithm>

#include "win_text.h"

namespace pelk::station {
namespace {

class StandardOutput : public StreamSink {
 public:
  bool Write(const std::string &bytes, std::string *error) override {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
      DWORD written = 0;
      if (out == nullptr || out == INVALID_HANDLE_VALUE ||
          !WriteFile(out, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
        *error = WindowsErrorText("cannot write to", "standard output", GetLastError());
        return false;
      }
      done += written;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<StreamSink> StandardOutputSink() { return std::make_unique<StandardOutput>(); }

}  // namespace pelk::station
