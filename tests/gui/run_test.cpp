// Flashing runs of the window against pelk-sim on the real ports.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "hex_fixture.h"
#include "run_fixture.h"

namespace pelk::guitest {
namespace {

// The log text NetBytesDebug writes for a short reply.
std::string Dump(std::initializer_list<unsigned> bytes) {
  std::string text = u8"Принято/отправлено " + std::to_string(bytes.size()) + u8" байт\n";
  // Two hex digits, the space and the terminating null.
  char hex[4];
  for (unsigned b : bytes) {
    std::snprintf(hex, sizeof hex, "%02X ", b);
    text += hex;
  }
  // Only for short replies: the wider gaps that NetBytesDebug puts into longer rows are not
  // reproduced.
  return text + "\n";
}

// Cuts to the image's length for comparison with the whole flash. A shorter input is returned
// whole, so the comparison fails without reading past the end.
std::vector<unsigned char> Head(const std::vector<unsigned char> &bytes, std::size_t n) {
  return std::vector<unsigned char>(bytes.begin(), bytes.begin() + long(std::min(n, bytes.size())));
}

// Picks one phase of the run by its colour, in the recorded order. Hidden states are left out, so
// the final hiding of the bar does not appear in the lists.
std::vector<GaugeSnapshot> WithColourShown(const std::vector<GaugeSnapshot> &all, const wxColour &c) {
  std::vector<GaugeSnapshot> picked;
  for (const GaugeSnapshot &g : all) {
    if (g.shown && g.colour == c) picked.push_back(g);
  }
  return picked;
}

// The reference run, compared in full: log, request order, block lengths, flash contents and each
// state of the bar. The failure tests below check where a run departs from this sequence.
TEST_F(RunTest, HappyPathWritesVerifiesAndRestarts) {
  const auto image = PatternBytes(1000);
  LoadImage(image);
  StartSim();
  ClickFlash();

  EXPECT_EQ(StatusText(), u8"Готово");
  // The dumps are the device's replies. In 59 01 00 the size follows the first byte with its high
  // byte first: 0x0100 is the 256 of the next line.
  EXPECT_EQ(LogText(),
            u8"Отправка команды перезагрузки PELK\nПоиск Velmar Bootloader..." + Dump({0x59}) +
                u8"\nНайдена PELK, входим в загрузчик\n" + Dump({0x0D}) +
                u8"Входим в режим программирования\n" + Dump({0x59, 0x01, 0x00}) +
                u8"Размер блока флеш памяти 256 байт\n" + Dump({0x0D}) +
                u8"Flash память очищена\n" + Dump({0x0D}) +
                u8"Запись прошивки... Готово\nПроверка записи\n" + Dump({0x0D}) +
                u8"Чтение прошивки... Готово\nГотово\nПерезагрузка устройства... " + Dump({0x0D}) +
                u8"Готово\n");
  // One A comes before the B blocks and one after them, then the g requests read the image back
  // and E restarts the device.
  EXPECT_EQ(Commands(), "XQPbeABBBBAggggE");
  // 1000 = 3 * 256 + 232, so the last block is short and is not padded to the block size.
  EXPECT_EQ(BlockLengths('B'), (std::vector<unsigned>{256, 256, 256, 232}));
  EXPECT_EQ(BlockLengths('g'), (std::vector<unsigned>{256, 256, 256, 232}));
  const auto flash = DeviceFlash();
  EXPECT_EQ(Head(flash, 1000), image);
  // The byte just after the image is still erased, so the short last block wrote nothing beyond
  // its end.
  EXPECT_EQ(flash.at(1000), 0xFF);

  // The value is the number of bytes done before each block, so 768 is the last one and 1000 does
  // not appear. Repeated states are separate changes that left the bar looking the same.
  const std::vector<GaugeSnapshot> writing = {
      {true, 100, 0, kYellow},  // shown before its range is set
      {true, 1000, 0, kYellow},    {true, 1000, 0, kYellow},   {true, 1000, 256, kYellow},
      {true, 1000, 512, kYellow},  {true, 1000, 768, kYellow},
  };
  const std::vector<GaugeSnapshot> verifying = {
      {true, 1000, 0, kGreen},   {true, 1000, 0, kGreen},   {true, 1000, 256, kGreen},
      {true, 1000, 512, kGreen}, {true, 1000, 768, kGreen},
  };
  EXPECT_EQ(WithColourShown(gauge, kYellow), writing);
  EXPECT_EQ(WithColourShown(gauge, kGreen), verifying);
  // Calling back() on an empty vector is undefined, so this has to stop the test first.
  ASSERT_FALSE(gauge.empty());
  EXPECT_FALSE(gauge.back().shown);
  EXPECT_FALSE(frame->WxGaugeProgress->IsShown());

  EXPECT_TRUE(SixControlsEnabled());
  EXPECT_FALSE(frame->SocketHeld());
}

TEST_F(RunTest, EmptyImageErasesAndRestartsWithoutBlocks) {
  WriteFileWithTime(dir.File("end.hex"), ":00000001FF\n", t0);
  Select(dir.File("end.hex"));
  ASSERT_TRUE(frame->WxButton3->IsEnabled());
  StartSim();
  ClickFlash();
  EXPECT_EQ(StatusText(), u8"Готово");
  // With nothing to write there are no B or g requests, but the erase, both A requests and the
  // restart still take place.
  EXPECT_EQ(Commands(), "XQPbeAAE");
  EXPECT_NE(LogText().find(u8"Запись прошивки... Готово\nПроверка записи\n"), std::string::npos);
}

TEST_F(RunTest, DeviceThatNeverAnswersOrAHostThatDoesNotResolve) {
  LoadImage(PatternBytes(100));
  // The first address belongs to the device's side, where no simulator is running. The second ends
  // in .invalid, a domain reserved so that it does not resolve. Both must look the same to the
  // user.
  const std::string noDevice[] = {Net().DeviceAddr(), "pelk.invalid"};
  for (const std::string &address : noDevice) {
    SCOPED_TRACE(address);
    SetDeviceAddress(address);
    bool ranInside = false;
    // Queued before the click, so it can see Flashing() as true only if the run itself processes
    // events.
    frame->CallAfter([&] { ranInside = frame->Flashing(); });
    const auto start = std::chrono::steady_clock::now();
    ClickFlash();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(LogText(), u8"Отправка команды перезагрузки PELK\nПоиск Velmar Bootloader..."
                         u8"Нет ответа\nНет ответа\n");
    EXPECT_EQ(StatusText(), u8"Нет ответа");
    // The run ends before the bar is ever touched.
    EXPECT_TRUE(gauge.empty());
    EXPECT_TRUE(ranInside);  // the window kept processing events
    EXPECT_GT(seconds, 2.5);  // two full waits after the pause, not cut short
    EXPECT_TRUE(SixControlsEnabled());
  }
}

// A fault names an action and the request letter it applies to, optionally with @ and the
// occurrence, then the reply bytes in hex. For example, reply:A@1:59 answers the first A with the
// byte 59.
struct StepCase {
  std::vector<std::string> faults;
  const char *status;
  const char *commands;
  const char *logHas;  // a piece of the log
};

// The request string shows where each run stopped. Two rows still end in the done status: an
// unanswered Q does not prevent the next step, and an unanswered E comes after the image has been
// verified. With g@3 dropped, two blocks of 256 have been checked, hence 512 of 1000.
TEST_F(RunTest, EachStepFailingStopsTheRunWithItsMessage) {
  LoadImage(PatternBytes(1000));
  const StepCase cases[] = {
      {{"reply:Q:4E"}, u8"Полученый ответ не распознан", "XQ",
       u8"Поиск Velmar Bootloader...Принято/отправлено 1 байт\n4E \n\nПолученый ответ не распознан\n"},
      {{"drop:Q"}, u8"Готово", "XQPbeABBBBAggggE", u8"Поиск Velmar Bootloader...Нет ответа\n"},
      {{"drop:P"}, u8"Нет ответа", "XQP", u8"Нет ответа\n"},
      {{"reply:P:59"}, u8"Полученый ответ не распознан", "XQP", "59 \n\nПолученый ответ не распознан\n"},
      {{"drop:b"}, u8"Нет ответа", "XQPb", u8"Входим в режим программирования\nНет ответа\n"},
      {{"reply:b:59"}, u8"Ошибка размера блока. Нулевой размер", "XQPb",
       u8"Размер блока флеш памяти 0 байт\nОшибка размера блока. Нулевой размер\n"},
      {{"drop:e"}, u8"Нет ответа", "XQPbe", u8"256 байт\nНет ответа\n"},
      {{"reply:A@1:59"}, u8"Полученый ответ не распознан", "XQPbeA", u8"\nПолученый ответ не распознан\n"},
      {{"drop:A@2"}, u8"Нет ответа", "XQPbeABBBBA", u8"Проверка записи\nНет ответа\n"},
      {{"drop:g@3"}, u8"Проверено 512 байт из 1000", "XQPbeABBBBAggg",
       u8"Чтение прошивки... Нет ответа\nПроверено 512 байт из 1000"},
      {{"reply:E:59"}, u8"Полученый ответ не распознан", "XQPbeABBBBAggggE",
       u8"Перезагрузка устройства... Принято/отправлено 1 байт\n59 \n\nПолученый ответ не распознан\n"},
      {{"drop:E"}, u8"Готово", "XQPbeABBBBAggggE",
       u8"Перезагрузка устройства... Принято/отправлено 0 байт\n\nНет ответа\n"},
  };
  for (const StepCase &c : cases) {
    SCOPED_TRACE(c.faults[0]);
    testbed::SimOptions options;
    options.faults = c.faults;
    StartSim(options);
    ClickFlash();
    EXPECT_EQ(StatusText(), c.status);
    // Commands stops the simulator, so it can be read only after the run has ended.
    EXPECT_EQ(Commands(), c.commands);
    EXPECT_NE(LogText().find(c.logHas), std::string::npos) << LogText();
    EXPECT_FALSE(frame->WxGaugeProgress->IsShown());  // only a failed write or short read stays
    EXPECT_TRUE(SixControlsEnabled());
    // Destroys this device before the next row constructs its own.
    sim.reset();
  }
}

TEST_F(RunTest, StrayDatagramsAndLongRepliesDoNotDisturbTheRun) {
  const auto image = PatternBytes(1000);
  LoadImage(image);
  const char *faults[] = {"big:g", "empty:*", "foreign:*"};
  for (const char *fault : faults) {
    SCOPED_TRACE(fault);
    testbed::SimOptions options;
    options.faults = {fault};
    options.foreign = true;
    StartSim(options);
    ClickFlash();
    EXPECT_EQ(StatusText(), u8"Готово");
    // The status alone would not show a disturbed block, so the flash itself is compared with the
    // image.
    EXPECT_EQ(Head(DeviceFlash(), image.size()), image);
    sim.reset();
  }
}

struct BlockSizeCase {
  int blockSize;
  const char *status;
  const char *commands;
};

// Sizes 0 and 1021 end the run after b, before the erase, so the old firmware stays in place. 1020
// is the largest size accepted.
TEST_F(RunTest, BlockSizeLimits) {
  const auto image = PatternBytes(2500);
  LoadImage(image);
  const BlockSizeCase cases[] = {
      {0, u8"Ошибка размера блока. Нулевой размер", "XQPb"},
      {1021, u8"Ошибка размера блока. Размер очень большой", "XQPb"},
      {1020, u8"Готово", "XQPbeABBBAgggE"},
  };
  for (const BlockSizeCase &c : cases) {
    SCOPED_TRACE(c.blockSize);
    testbed::SimOptions options;
    options.blockSize = c.blockSize;
    StartSim(options);
    ClickFlash();
    EXPECT_EQ(StatusText(), c.status);
    // The reported size is logged even when it is then rejected, so the user can see the offending
    // value.
    EXPECT_NE(LogText().find(u8"Размер блока флеш памяти " + std::to_string(c.blockSize) + u8" байт\n"),
              std::string::npos);
    EXPECT_EQ(Commands(), c.commands);
    // 2500 = 1020 + 1020 + 460, which gives the three B and three g requests in the expected
    // string.
    if (c.blockSize == 1020) {
      EXPECT_EQ(BlockLengths('B'), (std::vector<unsigned>{1020, 1020, 460}));
      EXPECT_EQ(Head(DeviceFlash(), image.size()), image);
    }
    sim.reset();
  }
}

// The byte 59 counts as unrecognised in reply to P, A or E, but after the erase it is reported as
// no answer. The run stops there, before the first A.
TEST_F(RunTest, EraseAnsweredWithYIsNoAnswer) {
  LoadImage(PatternBytes(100));
  testbed::SimOptions options;
  options.faults = {"reply:e:59"};
  StartSim(options);
  ClickFlash();
  EXPECT_EQ(StatusText(), u8"Нет ответа");
  EXPECT_EQ(LogText().find(u8"не распознан"), std::string::npos);
  EXPECT_EQ(Commands(), "XQPbe");
}

struct WriteDropCase {
  const char *fault;
  const char *status;
};

// If the first block is lost, nothing has been written and the status keeps the block size
// message. If the third is lost, 2 * 256 = 512 bytes are reported.
TEST_F(RunTest, UnansweredWriteBlockLeavesARedBar) {
  LoadImage(PatternBytes(1000));
  const WriteDropCase cases[] = {
      {"drop:B@1", u8"Размер блока флеш памяти 256 байт"},  // only LL_DEBUG follows
      {"drop:B@3", u8"Записано 512 байт из 1000"},
  };
  for (const WriteDropCase &c : cases) {
    SCOPED_TRACE(c.fault);
    gauge.clear();
    testbed::SimOptions options;
    options.faults = {c.fault};
    StartSim(options);
    ClickFlash();
    EXPECT_EQ(StatusText(), c.status);
    const std::string log = LogText();
    EXPECT_NE(log.find(u8"Запись прошивки... Нет ответа\n"), std::string::npos) << log;
    // Reading back must not begin after an incomplete write.
    EXPECT_EQ(Commands().find('g'), std::string::npos);
    EXPECT_EQ(Commands().back(), 'B');
    // The bar stays visible in red here, whereas the step failures above leave it hidden.
    EXPECT_TRUE(frame->WxGaugeProgress->IsShown());
    EXPECT_EQ(frame->WxGaugeProgress->GetForegroundColour(), kRed);
    EXPECT_TRUE(SixControlsEnabled());
    sim.reset();
  }
}

TEST_F(RunTest, ShortReadLeavesARedBar) {
  LoadImage(PatternBytes(1000));
  testbed::SimOptions options;
  // The second g reply is cut to 10 bytes. Those bytes do not count, so the report names only the
  // first full block, 256 of 1000.
  options.faults = {"short:g@2:10"};
  StartSim(options);
  ClickFlash();
  EXPECT_EQ(StatusText(), u8"Проверено 256 байт из 1000");
  EXPECT_NE(LogText().find(u8"Чтение прошивки... Не полный ответ\nПроверено 256 байт из 1000"),
            std::string::npos);
  EXPECT_EQ(Commands(), "XQPbeABBBBAgg");
  EXPECT_TRUE(frame->WxGaugeProgress->IsShown());
  EXPECT_EQ(frame->WxGaugeProgress->GetForegroundColour(), kRed);
}

TEST_F(RunTest, VerifyMismatchOnADeviceThatSkipsTheErase) {
  StartVerifyMismatch();
  ClickFlash();
  // Address 0x0123 is 291, inside the second block of 256, which is why the run ends at the second
  // g.
  EXPECT_EQ(StatusText(), u8"Ошибка проверки данных. Адрес: 0x0123 Получен: 0x10 Ожидался: 0x34");
  EXPECT_EQ(Commands(), "XQPbeABBBBAgg");  // no restart
  // A mismatch hides the bar, unlike a short read, which leaves it red.
  EXPECT_FALSE(frame->WxGaugeProgress->IsShown());
}

TEST_F(RunTest, LocalPortTakenReportsAndEnablesAllControls) {
  LoadImage(PatternBytes(100));
  StartSim();
  // Holds UDP port 3000 on all local addresses (the zeroed address means any), so the run cannot
  // bind it.
  const int holder = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(3000);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&local), sizeof local), 0);
  ClickFlash();
  // Released before the checks, so the later tests can use the port.
  close(holder);
  EXPECT_EQ(StatusText(), u8"Ошибка открытия порта 3000");
  EXPECT_TRUE(SixControlsEnabled());
  // Not even the first X went out: the run gives up before sending anything.
  EXPECT_EQ(Commands(), "");
}

TEST_F(RunTest, NoRunWhileAnotherOperationHoldsTheSocket) {
  LoadImage(PatternBytes(100));
  StartSim();
  // Claims the socket as another operation would, so the click has to be refused without a
  // message.
  ASSERT_TRUE(frame->BeginSocketOperation());
  frame->WxMemoLog->Clear();
  ClickFlash();
  frame->EndSocketOperation();
  EXPECT_EQ(LogText(), "");
  // Gives a wrongly sent datagram time to reach the simulator before its log is read.
  Pump(200);
  EXPECT_EQ(Commands(), "");
}

TEST_F(RunTest, ChangedFileDuringARunIsLoadedAfterIt) {
  const auto image = PatternBytes(1000);
  LoadImage(image);
  StartSim();
  // Changed before the press: the first tick comes inside the run's pause.
  WriteFileWithTime(dir.File("fw.hex"), HexText(PatternBytes(500, 3)), t0 + 10);
  int ticksDuringRun = 0;
  // A handler bound at run time is called before the frame's own. Without Skip the tick would end
  // here, and the reload awaited at the end would not come.
  frame->Bind(wxEVT_TIMER, [&](wxTimerEvent &tick) {
    if (frame->Flashing()) ++ticksDuringRun;
    tick.Skip();  // on to the frame's own handler
  }, projectFrm::ID_WXTIMER1);
  ClickFlash();
  // Guards the test itself: without a tick during the run, the checks below would prove nothing.
  EXPECT_GE(ticksDuringRun, 1);
  EXPECT_EQ(StatusText(), u8"Готово");
  // The size line would appear if the file had been loaded during the run. The flash holds the old
  // image for the same reason.
  EXPECT_EQ(LogText().find(u8"Нужно прошить"), std::string::npos);
  EXPECT_EQ(Head(DeviceFlash(), 1000), image);
  EXPECT_TRUE(WaitFor([this] { return StatusText() == u8"fw.hex, 500 байт"; }, 3000));
}

TEST_F(RunTest, CloseDuringARunTakesEffectAfterIt) {
  const auto image = PatternBytes(1000);
  LoadImage(image);
  StartSim();
  wxCloseEvent *close = new wxCloseEvent(wxEVT_CLOSE_WINDOW, frame->GetId());
  close->SetEventObject(frame);
  // Queued, not processed at once, so the request is delivered when the run handles events.
  // QueueEvent takes ownership of the event, which is why it is allocated with new and not deleted
  // here.
  frame->GetEventHandler()->QueueEvent(close);
  bool pendingDuringRun = false;
  // Each change of the bar overwrites the flag, so it tells whether the close was still pending at
  // the last one.
  frame->SetProgressObserver([&](const wxGauge &) { pendingDuringRun = frame->ClosePending(); });
  ClickFlash();
  EXPECT_TRUE(pendingDuringRun);
  // Checked before frame is used again, since a close carried out during the run would have
  // destroyed it.
  ASSERT_TRUE(frameRef);  // the run finished on a living frame
  EXPECT_EQ(StatusText(), u8"Готово");
  EXPECT_EQ(Head(DeviceFlash(), 1000), image);
  EXPECT_TRUE(WaitFor([this] { return !frameRef; }, 2000));
}

}  // namespace
}  // namespace pelk::guitest
