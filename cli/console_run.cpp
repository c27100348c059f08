#include "console_run.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console_backup.h"
#include "console_loader.h"
#include "console_log.h"
#include "console_params.h"
#include "pelk/bootloader_link.h"
#include "pelk/flash_image.h"

namespace {

// The outcome words, coloured unless the user turned colours off.
std::string Ok() { return Coloured(Verdict::Good, "OK"); }
std::string Failed() { return Coloured(Verdict::Bad, "Faild"); }
std::string Found() { return Coloured(Verdict::Good, "Found"); }
std::string End() { return Coloured(Verdict::Good, "END"); }

void ReportSystemError(const char *what, int error) {
  std::fprintf(stderr, "%s: %s\n", what, pelk::SocketErrorText(error).c_str());
}

// The read-back buffer; it grows one block at a time.
struct ReadBack {
  char *bytes = nullptr;
  unsigned size = 0;    // allocated
  unsigned length = 0;  // kept
  ~ReadBack() { std::free(bytes); }
};

class ConsoleRun {
 public:
  explicit ConsoleRun(pelk::BootloaderLink &link) : link_(link) {}

  int Run() {
    Log(CL_INFO, "Work with: %s", ip_addr);
    Reboot();
    Find();
    EnterProgrammingMode();
    QueryBlockSize();
    SetAddressToStart();
    if (pelk::BlockSizeUsable(blockSize_)) {
      ReadBack readBack;
      if (!ReadFlashBack(&readBack)) {
        Log(CL_ERROR, "memmory allocated error");
        return kRunNotStarted;
      }
      if (!BackupReadBack(readBack.bytes, readBack.length)) return kRunNotStarted;
      Erase();
      SetAddressToStart();
      WriteImage();
    } else {
      // Erasing without being able to write would leave the device empty.
      Log(CL_ERROR, "Unusable flash block size %u: nothing read, erased or written", blockSize_);
      failed_ = true;
    }
    Restart();
    return failed_ ? kRunStepFailed : kRunAllSucceeded;
  }

 private:
  void Outcome(bool ok, const std::string &okText = Ok()) {
    Log(CL_INFO, "%s", ok ? okText.c_str() : Failed().c_str());
    if (!ok) failed_ = true;
  }

  void FailedWithLength(int length) {
    Log(CL_INFO, "%sLen: %d", Failed().c_str(), length);
    failed_ = true;
  }

  // Stricter than the window's run, on purpose: the replies to 'A', 'e' and
  // 'E' count only as one byte CR, and the one to 'b' only as three bytes
  // starting with 'Y'. gui/flashing_run.cpp looks at the first byte alone.
  // Each program keeps its own rule; do not align them.
  bool SingleCarriageReturn(int length) const {
    return length == 1 && link_.Frame()[0] == pelk::cmd::kCR;
  }

  void Reboot() {
    Log(CL_PARTIAL, "Send reboot...");
    link_.SendReboot();
    SeelMs(kRebootPauseMs);
    Log(CL_INFO, "OK");
  }

  void Find() {
    Log(CL_PARTIAL, "Look PELK boot loader..");
    link_.SendByte(pelk::cmd::kFind);
    link_.WaitForAnswer();
    Outcome(link_.Frame()[0] == pelk::cmd::kYes, Found());
  }

  void EnterProgrammingMode() {
    Log(CL_PARTIAL, "Entering programming mode..");
    link_.SendByte(pelk::cmd::kProgramming);
    link_.WaitForAnswer();
    Outcome(link_.Frame()[0] == pelk::cmd::kCR);
  }

  void QueryBlockSize() {
    blockSize_ = 0;
    Log(CL_PARTIAL, "Query flash block size..");
    link_.SendByte(pelk::cmd::kBlockSize);
    const int length = link_.WaitForAnswer();
    if (length == 3 && link_.Frame()[0] == pelk::cmd::kYes) {
      blockSize_ = link_.BlockSizeFromReply();
      Log(CL_INFO, "%s BlockSize: %u", Ok().c_str(), blockSize_);
    } else {
      FailedWithLength(length);
    }
  }

  void SetAddressToStart() {
    Log(CL_PARTIAL, "Set address to start...");
    link_.SendSetAddressToStart();
    Outcome(SingleCarriageReturn(link_.WaitForAnswer()));
  }

  // Reads full blocks until an all-0xFF block or the read-back limit. A block
  // that does not come back whole ends the read-back as a failed step.
  // Returns false only when the buffer cannot grow.
  bool ReadFlashBack(ReadBack *readBack) {
    Log(CL_PARTIAL, "Get flash block");
    const unsigned blocks = pelk::kReadBackLimit / blockSize_;
    for (unsigned i = 0; i < blocks; ++i) {
      link_.SendReadBlock(blockSize_);
      if (link_.WaitForAnswer() != static_cast<int>(blockSize_)) {
        Outcome(false);
        return true;
      }
      if (!pelk::extendMemory(&readBack->bytes, &readBack->size, readBack->size + blockSize_)) {
        return false;
      }
      char *block = readBack->bytes + readBack->length;
      std::memcpy(block, link_.Frame(), blockSize_);
      readBack->length += blockSize_;
      if (AllErased(block, blockSize_)) {
        // The erased block marks the end of the firmware; it is kept only
        // when it is the first one.
        if (readBack->length > blockSize_) readBack->length -= blockSize_;
        Log(CL_PARTIAL, "%s", End().c_str());
        Log(CL_INFO, "%s", "");
        return true;
      }
    }
    return true;
  }

  static bool AllErased(const char *block, unsigned length) {
    for (unsigned i = 0; i < length; ++i) {
      if (static_cast<unsigned char>(block[i]) != 0xFF) return false;
    }
    return true;
  }

  void Erase() {
    Log(CL_PARTIAL, "Call flash erase");
    link_.SendByte(pelk::cmd::kErase);
    const int length = link_.WaitForAnswer();
    if (SingleCarriageReturn(length)) {
      Outcome(true);
    } else {
      FailedWithLength(length);
    }
  }

  void WriteImage() {
    for (int offset = 0; offset < FlashMemUse; offset += static_cast<int>(blockSize_)) {
      const int remaining = FlashMemUse - offset;
      const unsigned count =
          remaining < static_cast<int>(blockSize_) ? static_cast<unsigned>(remaining) : blockSize_;
      link_.SendWriteBlock(FlashMem + offset, count);
      if (link_.WaitForAnswer() < 1) {
        Log(CL_WARNING, "NO_ANSWER");
        if (offset > 0) Log(CL_ERROR, "WRITE %d BYTES FROM %d", offset, FlashMemUse);
        failed_ = true;
      }
    }
  }

  void Restart() {
    Log(CL_PARTIAL, "Reboot PELK...");
    link_.SendByte(pelk::cmd::kRestart);
    Outcome(SingleCarriageReturn(link_.WaitForAnswer()));
  }

  static constexpr int kRebootPauseMs = 500;

  pelk::BootloaderLink &link_;
  unsigned blockSize_ = 0;
  bool failed_ = false;
};

}  // namespace

int FlasherInit() {
  std::uint32_t device = 0;
  if (!DeviceAddressFromText(ip_addr, &device)) return kRunNotStarted;

  pelk::BootloaderLink link(pelk::ConsoleWaitPolicy([] { Log(CL_PARTIAL, "."); }));
  const pelk::OpenResult opened = link.Open();
  if (opened.status == pelk::OpenStatus::SocketFailed) {
    ReportSystemError("socket failed", opened.error);
    return kRunNotStarted;
  }
  if (opened.status == pelk::OpenStatus::BindFailed) {
    ReportSystemError("bind failed", opened.error);
    return kRunNotStarted;
  }
  link.SetDevice(device);
  return ConsoleRun(link).Run();
}
