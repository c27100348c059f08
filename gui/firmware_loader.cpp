// Firmware selection, automatic reload and the windowed entry point of the
// Intel HEX reader.
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/textfile.h>

#include "load_yield.h"
#include "pelk/hex_record_loop.h"
#include "pelk/printable_text.h"
#include "projectFrm.h"

namespace {

// Sets a flag for the lifetime of a scope.
class FlagGuard {
 public:
  explicit FlagGuard(bool &flag) : flag_(flag) { flag_ = true; }
  ~FlagGuard() { flag_ = false; }
  FlagGuard(const FlagGuard &) = delete;
  FlagGuard &operator=(const FlagGuard &) = delete;

 private:
  bool &flag_;
};

}  // namespace

int projectFrm::extendMemory(char **buffer, unsigned *size, unsigned newSize) {
  return pelk::extendMemory(buffer, size, newSize);
}

void projectFrm::WxButton4Click(wxCommandEvent & /*event*/) {
  if (loading || Flashing()) return;
  if (WxOpenFileDialog->ShowModal() != wxID_OK) return;
  SelectFirmware(WxOpenFileDialog->GetPath());
}

void projectFrm::SelectFirmware(const wxString &path) {
  // A selection never starts inside a load or a run.
  if (loading || Flashing()) return;
  FirmwareImage.Release();
  DoLangLog(LL_INFO, LM_SELECTED_FILE);
  WxMemoLog->AppendText(wxFileName(path).GetFullName());
  WxMemoLog->AppendText(wxT("\n"));
  FirmwarePath = path;
  WxButton3->Enable(LoadFile());
  FinishPendingClose();
}

void projectFrm::WxTimer1Timer(wxTimerEvent & /*event*/) {
  // A run sends the image it started with; a load is never nested.
  if (loading || Flashing()) return;
  if (!wxFileExists(FirmwarePath)) return;
  const time_t modified = wxFileModificationTime(FirmwarePath);
  // -1: the file went away after the check; like a missing file, no change.
  if (modified == time_t(-1) || modified == FirmwareTime) return;
  // A reload starts from an erased image like a new selection, so bytes of
  // an earlier, longer file never reach the device.
  FirmwareImage.Release();
  WxButton3->Enable(LoadFile());
  FinishPendingClose();
}

bool projectFrm::ReadFirmwareLines(wxArrayString &lines) {
  wxTextFile file;
  // wxTextFile::Open reports its own failure through the toolkit's log.
  if (!file.Open(FirmwarePath)) return false;
  lines.Alloc(file.GetLineCount());
  for (std::size_t i = 0; i < file.GetLineCount(); ++i) lines.Add(file[i]);
  return true;
}

bool projectFrm::LoadFile() {
  FirmwareImage.FlashMemUse = 0;
  if (!wxFileExists(FirmwarePath)) return false;

  FlagGuard busy(loading);
  wxArrayString lines;
  const bool readable = ReadFirmwareLines(lines);
  FirmwareTime = wxFileModificationTime(FirmwarePath);
  // An unreadable file, and one without a single line, are no firmware: a
  // press would otherwise erase the device and write nothing.
  if (!readable) return false;
  if (lines.IsEmpty()) {
    DoLangLog(LL_STATUS, LM_HEX_FORMAT_ERROR);
    return false;
  }

  if (!extendMemory(&FirmwareImage.FlashMem, &FirmwareImage.FlashMemSize,
                    FirmwareImage.FlashMemSize + pelk::kImageGrowStep)) {
    DoLangLog(LL_STATUS, LM_NO_MEMORY);
    return false;
  }

  LoadYield yield(&projectFrm::ProcessPendingEvents);
  pelk::HexRecordLoop loop(FirmwareImage, pelk::HexCharCompare::Signed, [&yield] { yield(); });
  for (const wxString &line : lines) {
    const wxString upper = line.Upper();
    const wxScopedCharBuffer bytes = upper.utf8_str();
    const pelk::RecordResult result = loop.FeedLine(bytes.data(), bytes.length());
    switch (result.status) {
      case pelk::RecordStatus::Continue:
        continue;
      case pelk::RecordStatus::Finished:
        break;
      case pelk::RecordStatus::FormatError:
        DoLangLog(LL_STATUS, LM_HEX_FORMAT_ERROR);
        return false;
      case pelk::RecordStatus::ChecksumError:
        // The line is the file's text: bytes outside printable ASCII show as \xHH.
        WxMemoLog->AppendText(wxString::FromUTF8(pelk::PrintableText(bytes.data(), bytes.length()).c_str()));
        WxMemoLog->AppendText(wxT("\n"));
        WxMemoLog->AppendText(wxString::Format(wxT("HexCrcCulc = %d\n"), int(result.residual)));
        DoLangLog(LL_STATUS, LM_CRC_ERROR);
        WxMemoLog->AppendText(wxString::FromUTF8(u8"Ошибка CRC суммы\n"));
        return false;
      case pelk::RecordStatus::NoMemory:
        DoLangLog(LL_STATUS, LM_NO_MEMORY);
        return false;
    }
    break;
  }

  DoLangLog(LL_INFO, LM_NEED_TO_WRITE, FirmwareImage.FlashMemUse);
  ShowStatus(wxString::Format(wxString::FromUTF8(u8"%s, %d байт"),
                              wxFileName(FirmwarePath).GetFullName(), FirmwareImage.FlashMemUse));
  return true;
}
