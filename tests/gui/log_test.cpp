// The catalogue and its routing to the log and the status bar, and the hex
// dump of datagrams.
#include <vector>

#include "guitest.h"

namespace pelk::guitest {
namespace {

class LogTest : public FrameTest {};

// LL_INFO and LL_DEBUG reach only the log, LL_STATUS reaches the log and the status bar, and a
// level outside the three is dropped from both.
TEST_F(LogTest, LevelsRouteToLogAndStatusBar) {
  frame->DoLangLog(LL_INFO, LM_SEND_REBOOT);
  frame->DoLangLog(LL_DEBUG, LM_NO_ANSWER);
  // Still the text the bar held before the two messages, so neither of them touched it.
  EXPECT_EQ(StatusText(), "www.example.com");
  frame->DoLangLog(LL_STATUS, LM_BLOCK_SIZE, 256u);
  frame->DoRealLog(static_cast<LogLevel>(5), wxT("nowhere"));
  frame->DoRealLog(LL_STATUS, wxT("ready text"));
  // No separator is added between messages: a line ends only where a text carries its own newline,
  // so "ready text" has none.
  EXPECT_EQ(LogText(), u8"Отправка команды перезагрузки PELK\nНет ответа\n"
                       u8"Размер блока флеш памяти 256 байт\nready text");
  EXPECT_EQ(StatusText(), "ready text");
  EXPECT_FALSE(frame->WxMemoLog->IsShown());  // written although hidden
}

// For the status bar each line is trimmed, empty lines vanish and the rest are joined by one
// space. The log receives the same text unchanged, including tabs and carriage returns.
TEST_F(LogTest, StatusBarShowsOneLineAndTheLogKeepsTheText) {
  struct Case {
    const char *text;
    const char *status;
  };
  const Case cases[] = {
      {"\n  first \n\n\tsecond\r\n third\n", "first second third"},
      {"single", "single"},
      {"\n \n", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    frame->WxMemoLog->Clear();
    frame->DoRealLog(LL_STATUS, wxString::FromUTF8(c.text));
    EXPECT_EQ(StatusText(), c.status);
    EXPECT_EQ(LogText(), c.text);
  }
  frame->WxMemoLog->Clear();
  // A real multi-line message: the address is padded to four hex digits, and the space before the
  // last log line does not double in the status bar.
  frame->DoLangLog(LL_STATUS, LM_VERIFY_MISMATCH, 0x0123, 0x12, 0x34);
  EXPECT_EQ(StatusText(), u8"Ошибка проверки данных. Адрес: 0x0123 Получен: 0x12 Ожидался: 0x34");
  EXPECT_EQ(LogText(), u8"\nОшибка проверки данных.\nАдрес: 0x0123\nПолучен: 0x12\n Ожидался: 0x34\n");
}

// The expected texts are the exact catalogue strings with their format specifiers unfilled, so
// spelling counts as it stands.
struct CatalogueCase {
  LogMessage message;
  const char *russian;
  const char *english;
};

// Some entries share one text or part of it between the languages, such as LM_FLASH_ERASED and the
// unit in LM_TRAFFIC. The rows pin that as well.
TEST_F(LogTest, CatalogueTextsInBothLanguages) {
  const CatalogueCase cases[] = {
      {LM_NO_ANSWER, u8"Нет ответа\n", "No answer\n"},
      {LM_BAD_ANSWER, u8"\nПолученый ответ не распознан\n", "\nResieved answer not understand\n"},
      {LM_LOOK_BOOTLOADER, u8"Поиск Velmar Bootloader...", "Look Velmar Bootloader..."},
      {LM_FLASH_ERASED, u8"Flash память очищена\n", u8"Flash память очищена\n"},
      {LM_PORT_OPENED, u8"Порт %i открыт\n", "Port %i opend\n"},
      {LM_TRAFFIC, u8"Принято/отправлено %d байт\n", u8"Send/resived %d байт\n"},
      {LM_NO_MEMORY, u8"Ошибка выделения памяти\n", "memmory allocated error\n"},
  };
  for (const CatalogueCase &c : cases) {
    SCOPED_TRACE(c.english);
    EXPECT_STREQ(CatalogueText(c.message, true), c.russian);
    EXPECT_STREQ(CatalogueText(c.message, false), c.english);
  }
  // Walks the messages by number, relying on values that run from 0 to kLogMessageCount - 1. A
  // message added without a text in either language fails here with its number.
  for (int i = 0; i < kLogMessageCount; ++i) {
    EXPECT_STRNE(CatalogueText(static_cast<LogMessage>(i), true), "") << i;
    EXPECT_STRNE(CatalogueText(static_cast<LogMessage>(i), false), "") << i;
  }
}

TEST_F(LogTest, FormatsArgumentsAndKeepsSharedTextsInEnglish) {
  frame->SetLangEng();
  frame->DoLangLog(LL_INFO, LM_BLOCK_SIZE, 1020u);
  frame->DoLangLog(LL_INFO, LM_VERIFY_MISMATCH, 0x0123, 0x12, 0x34);
  frame->DoLangLog(LL_INFO, LM_INTERFACE, "198.18.1.1", 0x2u);
  // This text has no newline, so the following message completes the same log line: "Firmware
  // writing... Done".
  frame->DoLangLog(LL_INFO, LM_WRITING);
  frame->DoLangLog(LL_INFO, LM_WRITE_DONE);
  EXPECT_EQ(LogText(), u8"Размер блока флеш памяти 1020 байт\n"
                       u8"\nОшибка проверки данных.\nАдрес: 0x0123\nПолучен: 0x12\n Ожидался: 0x34\n"
                       "Interface: 198.18.1.1 on Interface 0x2\n"
                       "Firmware writing... Done\nCheck writing\n");
}

struct DumpCase {
  const char *name;
  std::vector<unsigned char> bytes;
  const char *dump;  // after the header line
};

// A row holds 17 bytes: nine, an extra space, eight, an extra space and a line end. A final
// newline closes the dump, so exactly 17 bytes leave an empty line, while 20 bytes leave three on
// a second row.
TEST_F(LogTest, NetBytesDebugLayout) {
  std::vector<unsigned char> twenty(20), seventeen(17), high;
  for (int i = 0; i < 20; ++i) twenty[i] = static_cast<unsigned char>(i);
  for (int i = 0; i < 17; ++i) seventeen[i] = static_cast<unsigned char>(i);
  // Values from 0x80 up are negative where char is signed. Printed without a conversion to
  // unsigned they would show as FFFFFF80 and not 80.
  for (int b = 0x80; b <= 0x83; ++b) high.push_back(static_cast<unsigned char>(b));
  high.push_back(0xFF);
  const DumpCase cases[] = {
      {"twenty bytes", twenty,
       "00 01 02 03 04 05 06 07 08  09 0A 0B 0C 0D 0E 0F 10  \n11 12 13 \n"},
      {"seventeen bytes", seventeen, "00 01 02 03 04 05 06 07 08  09 0A 0B 0C 0D 0E 0F 10  \n\n"},
      {"nothing", {}, "\n"},
      {"high bytes unsigned", high, "80 81 82 83 FF \n"},
  };
  for (const DumpCase &c : cases) {
    SCOPED_TRACE(c.name);
    frame->WxMemoLog->Clear();
    // For the empty case the vector's pointer may be null, so the dump must rely on the length
    // alone.
    frame->NetBytesDebug(reinterpret_cast<const char *>(c.bytes.data()), int(c.bytes.size()));
    EXPECT_EQ(LogText(), u8"Принято/отправлено " + std::to_string(c.bytes.size()) + u8" байт\n" + c.dump);
    EXPECT_EQ(StatusText(), "www.example.com");
  }
}

}  // namespace
}  // namespace pelk::guitest
