// Command line of flasher-cli and the device address it sets.
#pragma once

#include <cstdint>

constexpr int kIpAddrSize = 32;  // 31 characters and the NUL
extern char ip_addr[kIpAddrSize];

enum ParamsResult {
  kParamsGoOn = 0,     // ip_addr is set; load the file and flash
  kParamsStop = 1,     // help, version or usage printed
  kParamsRefused = 2,  // the address argument cannot be stored (message on stderr)
};

// Echoes the arguments, handles -h and -v anywhere, prints the usage when the
// file or the address is missing, and otherwise stores the address.
int ParseConsoleParams(int argc, char **argv);

// A strict dotted-quad IPv4 address to network byte order. Anything else
// (short forms such as "192.168.15", names, trailing text) is refused with a
// message on standard error, so that no datagram goes to an address the user
// did not mean.
bool DeviceAddressFromText(const char *text, std::uint32_t *addr);
