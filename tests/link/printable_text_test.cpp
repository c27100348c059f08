#include <gtest/gtest.h>

#include <string>

#include "pelk/printable_text.h"

namespace {


TEST(PrintableText, EscapesEveryByteOutsidePrintableAsciiAndKeepsTheLineEnd) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {":0401000001020304F1\r\n", ":0401000001020304F1\r\n"},  // printable: as it is
      {":0401000001020304F1\n", ":0401000001020304F1\n"},
      {" ~!\\%s%n", " ~!\\%s%n"},  // printable ASCII edges and format characters
      {"\x1b]0;owned\x07:00\n", "\\x1B]0;owned\\x07:00\n"},
      {"a\rb\n", "a\\x0Db\n"},      // a carriage return inside the line
      {"a\tb\x7f", "a\\x09b\\x7F"},  // no line end at all
      {"x\n\n", "x\\x0A\n"},        // only the last line end stays
      {"\r", "\\x0D"},              // a lone CR is no line end
      {std::string("\0\x80\xff", 3), "\\x00\\x80\\xFF"},
      {u8"Прошивка\r\n", "\\xD0\\x9F\\xD1\\x80\\xD0\\xBE\\xD1\\x88\\xD0\\xB8\\xD0\\xB2\\xD0\\xBA\\xD0\\xB0\r\n"},
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(pelk::PrintableText(c.in), c.out) << c.out;
}

}  // namespace
