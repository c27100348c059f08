#include "key_reader.h"

#include <windows.h>

namespace pelk::app {
namespace {

// The console's input records, read as they come: each key press with a
// printable character is a key. The console's own mode is left alone, so
// Ctrl-C still reaches the control handler.
// It waits on the console's input handle itself, not through the link's
// readiness wait: that wait is Winsock's select, which takes sockets only,
// and a console handle is no socket. The handle is signalled while input
// records are pending, so WaitForSingleObject is the console's own wait.
class ConsoleKeyReader : public KeyReader {
 public:
  explicit ConsoleKeyReader(HANDLE input) : input_(input) {}

  std::string ReadKeys(int timeoutMs) override {
    std::string keys;
    if (WaitForSingleObject(input_, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) return keys;
    DWORD pending = 0;
    while (GetNumberOfConsoleInputEvents(input_, &pending) && pending > 0) {
      INPUT_RECORD records[16];
      DWORD read = 0;
      if (!ReadConsoleInputW(input_, records, 16, &read) || read == 0) break;
      for (DWORD i = 0; i < read; ++i) {
        if (records[i].EventType != KEY_EVENT) continue;
        const KEY_EVENT_RECORD &key = records[i].Event.KeyEvent;
        const wchar_t c = key.uChar.UnicodeChar;
        if (key.bKeyDown && c >= 0x20 && c < 0x7f) keys.append(key.wRepeatCount, static_cast<char>(c));
      }
    }
    return keys;
  }

 private:
  HANDLE input_;
};

}  // namespace

std::unique_ptr<KeyReader> OpenKeyReader() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input == INVALID_HANDLE_VALUE || input == nullptr || !GetConsoleMode(input, &mode)) return nullptr;
  return std::make_unique<ConsoleKeyReader>(input);
}

}  // namespace pelk::app
