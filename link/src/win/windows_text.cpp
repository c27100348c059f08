#include "pelk/win/windows_text.h"

#include <cwchar>

namespace pelk {

bool WideFromUtf8(const std::string &utf8, std::wstring *wide) {
  wide->clear();
  if (utf8.empty()) return true;
  if (utf8.find('\0') != std::string::npos) return false;
  const int length = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
  if (n <= 0) return false;
  wide->assign(static_cast<std::size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, &(*wide)[0], n) != n) {
    wide->clear();
    return false;
  }
  return true;
}

std::wstring WideText(const std::string &utf8) {
  std::wstring wide;
  return WideFromUtf8(utf8, &wide) ? wide : std::wstring();
}

std::string Utf8FromWide(const wchar_t *wide, std::size_t length) {
  if (length == 0) return std::string();
  const int count = static_cast<int>(length);
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, count, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, count, &utf8[0], n, nullptr, nullptr);
  return utf8;
}

std::string Utf8FromWide(const wchar_t *nulTerminated) { return Utf8FromWide(nulTerminated, wcslen(nulTerminated)); }

std::string WindowsErrorWords(DWORD error) {
  char text[256] = "";
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                 sizeof text, nullptr);
  std::string words(text, n);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ')) words.pop_back();
  return words;
}

}  // namespace pelk
