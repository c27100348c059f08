/*
 * Checks that ResolveDeviceAddress returns network-order addresses for dotted quads and resolvable
 * names, and 0 for anything else.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "diag/device_address.h"

namespace {
std::uint32_t Dotted(const char *text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}
}  // namespace

TEST(DeviceAddress, NumbersMustBeDottedQuadsNamesAreLookedUp) {
  struct Case {
    const char *text;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"198.18.0.2", Dotted("198.18.0.2")},
      {"localhost", Dotted("127.0.0.1")},
      {"192.168.15", 0},      // would read as 192.168.0.15, another device
      {"0xC0A80F14", 0},
      {"3232239380", 0},
      {"198.18.0.256", 0},
      {"no-such-device.invalid", 0},
      {"", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(ResolveDeviceAddress(c.text), c.expected) << c.text;
}
