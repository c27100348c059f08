// The Windows files' shared helpers: UTF-8 to the wide form (invalid text is
// refused, never turned into another name) and the system's error words.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "pelk/system_file.h"
#include "pelk/udp_socket.h"
#include "pelk/win/windows_text.h"

namespace pelk {
namespace {

TEST(WindowsText, ValidUtf8BecomesItsUtf16FormAndBack) {
  const struct {
    std::string utf8;
    std::wstring wide;
  } cases[] = {
      {"", L""},
      {"fix0", L"fix0"},
      {"\xD0\x9F\xD0\xB5\xD1\x82\xD1\x8F", L"\u041F\u0435\u0442\u044F"},  // Cyrillic, 2 bytes each
      {"\xE2\x82\xAC", L"\u20AC"},                                          // 3 bytes
      {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"},                                // 4 bytes: a surrogate pair
  };
  for (const auto &c : cases) {
    std::wstring wide = L"old";
    EXPECT_TRUE(WideFromUtf8(c.utf8, &wide)) << c.utf8;
    EXPECT_EQ(wide, c.wide) << c.utf8;
    EXPECT_EQ(WideText(c.utf8), c.wide) << c.utf8;
    EXPECT_EQ(Utf8FromWide(c.wide.data(), c.wide.size()), c.utf8) << c.utf8;
    EXPECT_EQ(Utf8FromWide(c.wide.c_str()), c.utf8) << c.utf8;
  }
  // An unpaired surrogate, which a Windows name may hold, comes back as U+FFFD.
  const std::wstring lone = L"a\xD800z";
  EXPECT_EQ(Utf8FromWide(lone.data(), lone.size()), "a\xEF\xBF\xBDz");
}

TEST(WindowsText, InvalidUtf8IsRefusedNeverReplaced) {
  const std::string cases[] = {
      "a\x80z",              // a continuation byte alone
      "\xD0",                // cut short at the end
      "\xE2\x82z",           // cut short inside
      "\xC0\xAF",            // an overlong '/'
      "\xED\xA0\x80",        // a surrogate's code
      "\xF4\x90\x80\x80",    // past U+10FFFF
      "\xFF",                // never in UTF-8
      std::string("a\0b", 3),  // a NUL would cut a name short
  };
  for (const std::string &utf8 : cases) {
    std::wstring wide = L"old";
    EXPECT_FALSE(WideFromUtf8(utf8, &wide)) << testing::PrintToString(utf8);
    EXPECT_TRUE(wide.empty());
    EXPECT_TRUE(WideText(utf8).empty());
  }
}

TEST(WindowsText, AFileNameThatIsNotUtf8OpensNothing) {
  errno = 0;
  std::FILE *file = OpenFile("pelk-\xFF.txt", "wb");
  EXPECT_EQ(file, nullptr);
  if (file != nullptr) std::fclose(file);
  EXPECT_EQ(errno, EILSEQ);
  errno = 0;
  EXPECT_FALSE(RemoveFile("pelk-\xC0\xAF.txt"));
  EXPECT_EQ(errno, EILSEQ);
}

TEST(WindowsText, ErrorsInTheSystemsWordsWithoutTheLineEnd) {
  for (const DWORD error : {static_cast<DWORD>(ERROR_FILE_NOT_FOUND), static_cast<DWORD>(ERROR_ACCESS_DENIED),
                            static_cast<DWORD>(WSAECONNRESET)}) {
    const std::string words = WindowsErrorWords(error);
    ASSERT_FALSE(words.empty()) << error;
    EXPECT_NE(words.back(), '\n');
    EXPECT_NE(words.back(), '\r');
    EXPECT_NE(words.back(), ' ');
  }
  // A code the system has no words for.
  EXPECT_EQ(WindowsErrorWords(0x2000FFFFu), "");
  // The socket's text: Linux's words where the errno is one it has, the
  // system's otherwise, and the number where the system has none.
  EXPECT_EQ(SocketErrorText(EADDRINUSE), "Address already in use");
  EXPECT_EQ(SocketErrorText(WSAECONNRESET), WindowsErrorWords(WSAECONNRESET));
  EXPECT_EQ(SocketErrorText(0x2000FFFF), "Unknown error " + std::to_string(0x2000FFFF));
}

}  // namespace
}  // namespace pelk
