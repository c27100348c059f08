// The windowed flashing run: reboot, find, programming mode, block size,
// erase, write, read back and compare, restart. It stops at the first
// failure, except a missing answer to the find request.
#include "diag/device_address.h"
#include "pelk/bootloader_link.h"
#include "projectFrm.h"

namespace {
const wxColour kWritingColour(255, 255, 0, 255);
const wxColour kVerifyingColour(0, 128, 0, 255);
const wxColour kFailedColour(255, 0, 0, 255);
}  // namespace

void projectFrm::SetRunControlsEnabled(bool enabled) {
  WxEdit1->Enable(enabled);
  WxButtonPing->Enable(enabled);
  WxButtonShowArp->Enable(enabled);
  WxButton3->Enable(enabled);
  WxButton4->Enable(enabled);
  WxButtonSNMP->Enable(enabled);
}

void projectFrm::NotifyProgress() {
  if (progressObserver) progressObserver(*WxGaugeProgress);
}

void projectFrm::SetProgress(int value) {
  WxGaugeProgress->SetValue(value);
  NotifyProgress();
}

void projectFrm::SetProgressColour(const wxColour &colour) {
  WxGaugeProgress->SetForegroundColour(colour);
  NotifyProgress();
}

void projectFrm::SetProgressShown(bool shown) {
  WxGaugeProgress->Show(shown);
  NotifyProgress();
}

void projectFrm::SetProgressRange(int range) {
  WxGaugeProgress->SetRange(range);
  NotifyProgress();
}

void projectFrm::WxButton3Click(wxCommandEvent & /*event*/) {
  // One run at a time on the frame's one socket, never on a half-loaded
  // image, and never while the button is off (no image loaded).
  if (loading || !WxButton3->IsEnabled()) return;
  if (!BeginSocketOperation()) return;
  SetRunControlsEnabled(false);

  flashLink = std::make_unique<pelk::BootloaderLink>(
      pelk::WindowedWaitPolicy(&projectFrm::ProcessPendingEvents));
  if (flashLink->Open().status == pelk::OpenStatus::Ok) {
    DoLangLog(LL_INFO, LM_PORT_OPENED, int(flashLink->LocalPort()));
    FlasherInit();
  } else {
    DoLangLog(LL_STATUS, LM_PORT_OPEN_ERROR, int(pelk::kLocalPort));
  }
  flashLink.reset();

  // All six again, also after a failed open: the address and the firmware
  // must stay changeable.
  SetRunControlsEnabled(true);
  EndSocketOperation();
}

// A reply counts by its first byte alone, whatever its length, on purpose:
// flasher-cli (cli/console_run.cpp) wants exactly one CR to 'A', 'e' and 'E'
// and three bytes to 'b'. Each program keeps its own rule; do not align them.
bool projectFrm::CommandStep(const std::function<void()> &send, unsigned char expected,
                             LogMessage wrongReply) {
  send();
  const int received = WaitForAnswer();
  if (received == 0) {
    DoLangLog(LL_STATUS, LM_NO_ANSWER);
    return false;
  }
  NetBytesDebug(reinterpret_cast<const char *>(flashLink->Frame()), received);
  if (flashLink->Frame()[0] != expected) {
    DoLangLog(LL_STATUS, wrongReply);
    return false;
  }
  return true;
}

int projectFrm::WaitForAnswer() {
  const int received = flashLink->WaitForAnswer();
  return received > 0 ? received : 0;
}

void projectFrm::FlasherInit() {
  pelk::BootloaderLink &link = *flashLink;
  const char *reply = reinterpret_cast<const char *>(link.Frame());
  const auto firstByteIs = [&link](unsigned char expected) { return link.Frame()[0] == expected; };
  const auto stop = [this](LogMessage message) { DoLangLog(LL_STATUS, message); };

  WxMemoLog->Clear();

  link.SetDevice(ResolveDeviceAddress(std::string(WxEdit1->GetValue().utf8_str())));
  link.SendReboot();
  DoLangLog(LL_INFO, LM_SEND_REBOOT);
  link.PauseAfterReboot();

  DoLangLog(LL_INFO, LM_LOOK_BOOTLOADER);
  link.SendByte(pelk::cmd::kFind);
  int received = WaitForAnswer();
  if (received == 0) {
    DoLangLog(LL_DEBUG, LM_NO_ANSWER);  // tolerated: try programming mode anyway
  } else {
    NetBytesDebug(reply, received);
    if (!firstByteIs(pelk::cmd::kYes)) return stop(LM_BAD_ANSWER);
    DoLangLog(LL_INFO, LM_FOUND_DEVICE);
  }

  if (!CommandStep([&link] { link.SendByte(pelk::cmd::kProgramming); }, pelk::cmd::kCR,
                   LM_BAD_ANSWER))
    return;
  DoLangLog(LL_INFO, LM_ENTER_PROGRAMMING);

  if (!CommandStep([&link] { link.SendByte(pelk::cmd::kBlockSize); }, pelk::cmd::kYes,
                   LM_BAD_ANSWER))
    return;
  const unsigned blockSize = link.BlockSizeFromReply();
  DoLangLog(LL_STATUS, LM_BLOCK_SIZE, blockSize);
  if (blockSize == 0) return stop(LM_BLOCK_SIZE_ZERO);
  if (blockSize > pelk::kMaxBlockSize) return stop(LM_BLOCK_SIZE_TOO_BIG);

  // Another first byte than CR to the erase counts as no answer.
  if (!CommandStep([&link] { link.SendByte(pelk::cmd::kErase); }, pelk::cmd::kCR, LM_NO_ANSWER))
    return;
  DoLangLog(LL_INFO, LM_FLASH_ERASED);

  if (!CommandStep([&link] { link.SendSetAddressToStart(); }, pelk::cmd::kCR, LM_BAD_ANSWER))
    return;
  DoLangLog(LL_INFO, LM_WRITING);

  const unsigned used = unsigned(FirmwareImage.FlashMemUse);
  const auto countAt = [blockSize, used](unsigned offset) {
    return used - offset < blockSize ? used - offset : blockSize;
  };

  SetProgress(0);
  SetProgressColour(kWritingColour);
  SetProgressShown(true);
  SetProgressRange(int(used));
  for (unsigned offset = 0; offset < used; offset += blockSize) {
    link.SendWriteBlock(FirmwareImage.FlashMem + offset, countAt(offset));
    if (WaitForAnswer() == 0) {
      DoLangLog(LL_DEBUG, LM_NO_ANSWER);
      if (offset > 0) DoLangLog(LL_STATUS, LM_WRITTEN_OF, int(offset), int(used));
      SetProgressColour(kFailedColour);
      return;
    }
    SetProgress(int(offset));
  }
  SetProgressShown(false);
  DoLangLog(LL_INFO, LM_WRITE_DONE);

  if (!CommandStep([&link] { link.SendSetAddressToStart(); }, pelk::cmd::kCR, LM_BAD_ANSWER))
    return;
  DoLangLog(LL_STATUS, LM_READING);

  bool mismatch = false;
  SetProgress(0);
  SetProgressColour(kVerifyingColour);
  SetProgressShown(true);
  for (unsigned offset = 0; offset < used && !mismatch; offset += blockSize) {
    const unsigned count = countAt(offset);
    link.SendReadBlock(count);
    received = WaitForAnswer();
    if (received == 0) {
      DoLangLog(LL_STATUS, LM_NO_ANSWER);
      if (offset > 0) DoLangLog(LL_STATUS, LM_CHECKED_OF, int(offset), int(used));
      SetProgressShown(false);
      return;
    }
    if (unsigned(received) < count) {
      DoLangLog(LL_STATUS, LM_SHORT_ANSWER);
      if (offset > 0) DoLangLog(LL_STATUS, LM_CHECKED_OF, int(offset), int(used));
      SetProgressColour(kFailedColour);
      return;
    }
    SetProgress(int(offset));
    for (unsigned i = 0; i < count; ++i) {
      const unsigned char got = link.Frame()[i];
      const unsigned char want = static_cast<unsigned char>(FirmwareImage.FlashMem[offset + i]);
      if (got != want) {
        DoLangLog(LL_STATUS, LM_VERIFY_MISMATCH, int(offset + i), int(got), int(want));
        mismatch = true;
        break;
      }
    }
  }
  SetProgressShown(false);
  if (mismatch) return;

  DoLangLog(LL_INFO, LM_ALL_DONE);
  if (CompactLayout) DoLangLog(LL_STATUS, LM_ALL_DONE);
  DoLangLog(LL_INFO, LM_REBOOTING);

  link.SendByte(pelk::cmd::kRestart);
  received = WaitForAnswer();
  NetBytesDebug(reply, received);
  if (received == 0) {
    DoLangLog(LL_DEBUG, LM_NO_ANSWER);
    return;
  }
  if (!firstByteIs(pelk::cmd::kCR)) return stop(LM_BAD_ANSWER);
  DoLangLog(LL_INFO, LM_ALL_DONE);
}
