// Firmware selection and automatic reload, as the window shows them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "guitest.h"
#include "hex_fixture.h"

namespace pelk::guitest {
namespace {

// Each test writes a HEX file into its own temporary directory, selects it and reads back the log,
// status bar, flash button and image. A change is simulated by rewriting the file with another
// modification time, after which the frame's timer has to notice it.
class LoaderTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked here
    // before the rest of the setup runs.
    if (IsSkipped()) return;
    // The unreadable-file test switches to user 65534, which must be able to search this
    // directory. Otherwise the load would fail on the directory and not on the file's own mode.
    chmod(dir.Path().c_str(), 0755);
  }
  std::string Path(const std::string &name) const { return dir.File(name); }
  bool FlashEnabled() const { return frame->WxButton3->IsEnabled(); }
  // Copies the half-open range from..to, so ImageBytes(0, 1000) gives 1000 bytes. The conversion
  // to unsigned char lets bytes from 0x80 up compare equal to the pattern. The range is not
  // checked against the size of FlashMem.
  std::vector<unsigned char> ImageBytes(unsigned from, unsigned to) const {
    const char *mem = frame->Image().FlashMem;
    return std::vector<unsigned char>(mem + from, mem + to);
  }
  static long Count(const std::string &text, const std::string &what) {
    long n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  testbed::TempDir dir{"pelk-guiload"};
  // Lies in the past, so t0 + 10 and t0 + 20 are distinct file times that need no waiting for the
  // clock.
  const long t0 = long(std::time(nullptr)) - 1000;
};

// Besides the visible results this pins the remembered path and file time, the state that the
// reload tests depend on.
TEST_F(LoaderTest, ValidFileIsLoggedShownAndEnablesFlash) {
  const auto bytes = PatternBytes(1000);
  WriteFileWithTime(Path("fw.hex"), HexText(bytes), t0);
  Select(Path("fw.hex"));
  EXPECT_EQ(LogText(), u8"Выбран файл: fw.hex\nНужно прошить 1000 байт\n");
  EXPECT_EQ(StatusText(), u8"fw.hex, 1000 байт");
  EXPECT_TRUE(FlashEnabled());
  EXPECT_EQ(frame->Image().FlashMemUse, 1000);
  EXPECT_EQ(ImageBytes(0, 1000), bytes);
  EXPECT_EQ(long(frame->FirmwareTime), t0);
  EXPECT_EQ(Utf8(frame->FirmwarePath), Path("fw.hex"));
}

TEST_F(LoaderTest, LowerCaseRecordsAndPercentInThePathLoadAlike) {
  const auto bytes = PatternBytes(300, 5);
  std::string text = HexText(bytes);
  // Only letters change, so digits, colons and line ends keep the records intact.
  std::transform(text.begin(), text.end(), text.begin(), [](char c) { return char(std::tolower(c)); });
  // The percent signs must come through as plain text: a name used as a format string would garble
  // the status or read arguments that do not exist.
  WriteFileWithTime(Path("fw%s%d.hex"), text, t0);
  Select(Path("fw%s%d.hex"));
  EXPECT_EQ(StatusText(), u8"fw%s%d.hex, 300 байт");
  EXPECT_TRUE(FlashEnabled());
  EXPECT_EQ(ImageBytes(0, 300), bytes);
}

TEST_F(LoaderTest, ChecksumErrorShowsTheUpperCasedLineAndResidual) {
  // Sum of the record with checksum 0x00 is 0x0E + 0xAA+0xBB+0xCC+0xDD = 0x0E + 0x30E.
  const std::string bad = ":04000000aabbccdd00\n";
  // A valid record comes first, so the load has to fail at the second line and not at the start of
  // the file.
  WriteFileWithTime(Path("crc.hex"), HexRecord(0, {1, 2}) + bad + ":00000001FF\n", t0);
  Select(Path("crc.hex"));
  // 4 + 170 + 187 + 204 + 221 = 786, and 786 % 256 = 18, so the log must show "HexCrcCulc = 18".
  const int residual = (4 + 0xAA + 0xBB + 0xCC + 0xDD) % 256;
  EXPECT_EQ(LogText(), u8"Выбран файл: crc.hex\n:04000000AABBCCDD00\nHexCrcCulc = " +
                           std::to_string(residual) + u8"\nОшибка CRC суммы\nОшибка CRC суммы\n");
  EXPECT_EQ(StatusText(), u8"Ошибка CRC суммы");
  EXPECT_FALSE(FlashEnabled());
}

TEST_F(LoaderTest, ChecksumLineWithControlBytesIsShownEscaped) {
  // Characters after the checksum are not examined; an escape sequence there
  // must reach the log as text. Residual: 0x0E + 0xF3 = 0x01.
  WriteFileWithTime(Path("esc.hex"), ":0400000001020304f3\x1b]0;x\x07\t\n:00000001FF\n", t0);
  Select(Path("esc.hex"));
  // The record's letters and the x after "]0;" are upper-cased while the x of \x1B stays small, so
  // the escaping is applied after the upper-casing. The tab becomes \x09, and the line end is not
  // shown as an escape.
  EXPECT_EQ(LogText(), u8"Выбран файл: esc.hex\n:0400000001020304F3\\x1B]0;X\\x07\\x09\nHexCrcCulc = 1\n"
                       u8"Ошибка CRC суммы\nОшибка CRC суммы\n");
  EXPECT_FALSE(FlashEnabled());
}

struct FailingFile {
  const char *name;
  const char *content;  // nullptr: no file at all
  const char *status;   // the status bar afterwards
};

// Every row first loads a good file, so a disabled button afterwards can only come from the bad
// one.
TEST_F(LoaderTest, BrokenEmptyAndMissingFilesDisableFlash) {
  const FailingFile cases[] = {
      {"no colon", "hello\n:00000001FF\n", u8"Ошибка формата файла HEX"},
      {"type 04 record", ":020000040000FA\n:00000001FF\n", u8"Ошибка формата файла HEX"},
      {"empty line before the end", ":0100000011EE\n\n:00000001FF\n", u8"Ошибка формата файла HEX"},
      {"file without a line", "", u8"Ошибка формата файла HEX"},
      {"missing file", nullptr, u8"before"},
  };
  for (const FailingFile &c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileWithTime(Path("good.hex"), HexText(PatternBytes(64)), t0);
    Select(Path("good.hex"));
    ASSERT_TRUE(FlashEnabled());
    // A marker for the missing-file row, which expects the status bar to be left untouched. The
    // other rows must overwrite it with the format error.
    frame->DoRealLog(LL_STATUS, wxT("before"));
    // Drops the good file's size line, which would otherwise be counted at the end of the row.
    frame->WxMemoLog->Clear();
    // Removes what the previous row wrote, or the missing-file row would find a file.
    std::remove(Path("bad.hex").c_str());
    if (c.content) WriteFileWithTime(Path("bad.hex"), c.content, t0);
    Select(Path("bad.hex"));
    EXPECT_FALSE(FlashEnabled());
    EXPECT_EQ(StatusText(), c.status);
    EXPECT_EQ(Count(LogText(), u8"Нужно прошить"), 0);
  }
}

// Zero bytes is a valid load as long as the end record is present, unlike the file without a line
// above, which is a format error.
TEST_F(LoaderTest, EndRecordAloneIsAnEmptyFirmware) {
  WriteFileWithTime(Path("end.hex"), ":00000001FF\n", t0);
  Select(Path("end.hex"));
  EXPECT_TRUE(FlashEnabled());
  EXPECT_EQ(StatusText(), u8"end.hex, 0 байт");
}

TEST_F(LoaderTest, UnreadableFileFailsTheLoad) {
  WriteFileWithTime(Path("locked.hex"), HexText(PatternBytes(64)), t0);
  chmod(Path("locked.hex").c_str(), 0);
  const uid_t euid = geteuid();
  // Root reads anything: read as nobody for the duration of the load.
  if (euid == 0) {
    // Only the effective user changes. The real user stays root, which is what allows the switch
    // back after the load.
    ASSERT_EQ(seteuid(65534), 0);
  }
  Select(Path("locked.hex"));
  // Restored before the checks, so the rest of the test and the later ones run as root again.
  if (euid == 0) {
    ASSERT_EQ(seteuid(0), 0);
  }
  EXPECT_FALSE(FlashEnabled());
  EXPECT_EQ(Count(LogText(), u8"Нужно прошить"), 0);
  // The time is stored even though the load failed. With the old value kept, each tick would see a
  // changed file and try again.
  EXPECT_EQ(long(frame->FirmwareTime), t0);  // no reload every second
}

TEST_F(LoaderTest, ChangedFileIsReloadedFromAnErasedImage) {
  WriteFileWithTime(Path("fw.hex"), HexText(PatternBytes(1000)), t0);
  Select(Path("fw.hex"));
  const auto shorter = PatternBytes(600, 9);
  // Nothing is selected again: the new time alone has to trigger the load through the timer.
  WriteFileWithTime(Path("fw.hex"), HexText(shorter), t0 + 10);
  ASSERT_TRUE(WaitFor([this] { return StatusText() == u8"fw.hex, 600 байт"; }, 3000)) << StatusText();
  EXPECT_TRUE(FlashEnabled());
  // One selection line in total, because a reload logs the new size but not the file name again.
  EXPECT_EQ(Count(LogText(), u8"Выбран файл"), 1);
  EXPECT_EQ(Count(LogText(), u8"Нужно прошить 600 байт"), 1);
  EXPECT_EQ(ImageBytes(0, 600), shorter);
  // Bytes of the earlier, longer file are gone.
  EXPECT_EQ(ImageBytes(600, 1000), std::vector<unsigned char>(400, 0xFF));
}

TEST_F(LoaderTest, BrokenThenFixedFileFollowsTheFlashButton) {
  WriteFileWithTime(Path("fw.hex"), HexText(PatternBytes(100)), t0);
  Select(Path("fw.hex"));
  // A failed reload disables the button but keeps watching the path, so the repaired file is found
  // without a new selection.
  WriteFileWithTime(Path("fw.hex"), "broken\n", t0 + 10);
  ASSERT_TRUE(WaitFor([this] { return !FlashEnabled(); }, 3000));
  EXPECT_EQ(StatusText(), u8"Ошибка формата файла HEX");
  // The time has to differ from t0 + 10 as well, since a failed load records the time of the file
  // it tried.
  WriteFileWithTime(Path("fw.hex"), HexText(PatternBytes(200)), t0 + 20);
  ASSERT_TRUE(WaitFor([this] { return FlashEnabled(); }, 3000));
  EXPECT_EQ(StatusText(), u8"fw.hex, 200 байт");
}

TEST_F(LoaderTest, DeletedFileKeepsTheLoadedImage) {
  const auto bytes = PatternBytes(100);
  WriteFileWithTime(Path("fw.hex"), HexText(bytes), t0);
  Select(Path("fw.hex"));
  std::remove(Path("fw.hex").c_str());
  // The deletion must pass without an effect, so there is no condition to wait for, only a span
  // long enough for the timer to fire.
  Pump(1500);  // at least one tick
  EXPECT_TRUE(FlashEnabled());
  EXPECT_EQ(StatusText(), u8"fw.hex, 100 байт");
  EXPECT_EQ(ImageBytes(0, 100), bytes);
  // The file back with another time: reloaded.
  WriteFileWithTime(Path("fw.hex"), HexText(PatternBytes(50)), t0 + 10);
  EXPECT_TRUE(WaitFor([this] { return StatusText() == u8"fw.hex, 50 байт"; }, 3000));
}

TEST_F(LoaderTest, TickOrSelectionDuringALoadDoesNotLoad) {
  WriteFileWithTime(Path("fw.hex"), HexText(PatternBytes(4096)), t0);
  WriteFileWithTime(Path("other.hex"), HexText(PatternBytes(16)), t0);
  bool ticked = false;
  // Runs at the load's first yield: the file changes, a tick arrives and
  // another file is chosen.
  frame->CallAfter([&] {
    WriteFileWithTime(Path("fw.hex"), HexText(PatternBytes(2048)), t0 + 10);
    wxTimerEvent tick(*frame->WxTimer1);
    // ProcessEvent calls the handler at once, so the tick is handled while the load is still on
    // the stack.
    frame->GetEventHandler()->ProcessEvent(tick);
    Select(Path("other.hex"));
    ticked = true;
  });
  Select(Path("fw.hex"));
  // Without this check the test would pass even if the load had processed no events at all.
  ASSERT_TRUE(ticked);
  EXPECT_EQ(Count(LogText(), u8"Выбран файл"), 1);
  EXPECT_EQ(Utf8(frame->FirmwarePath), Path("fw.hex"));
  EXPECT_EQ(Count(LogText(), u8"Нужно прошить"), 1);
  // The running load finishes with its 4096 bytes: neither the tick nor the second selection
  // started another load inside it.
  EXPECT_EQ(frame->Image().FlashMemUse, 4096);
  // The change is picked up by a later tick.
  EXPECT_TRUE(WaitFor([this] { return StatusText() == u8"fw.hex, 2048 байт"; }, 3000));
}

TEST_F(LoaderTest, CloseDuringALoadTakesEffectAfterIt) {
  WriteFileWithTime(Path("fw.hex"), HexText(PatternBytes(4096)), t0);
  bool pendingInside = false;
  frame->CallAfter([&] {
    frame->Close();
    // Read right after Close returns, this shows that the request was noted and not carried out
    // inside the load.
    pendingInside = frame->ClosePending();
  });
  Select(Path("fw.hex"));
  EXPECT_TRUE(pendingInside);
  // The pointer frame would dangle if the close had destroyed the window, so frameRef is tested
  // before the image is read.
  ASSERT_TRUE(frameRef);  // the load finished on a living frame
  EXPECT_EQ(frame->Image().FlashMemUse, 4096);
  EXPECT_TRUE(WaitFor([this] { return !frameRef; }, 2000));
}

}  // namespace
}  // namespace pelk::guitest
