/*
 * Checks the command line and keeps the device address as text in ip_addr. Only its length is
 * checked here: "abc" is stored, and is refused when FlasherInit passes ip_addr to
 * DeviceAddressFromText, before a socket is opened.
 */
#include "console_params.h"

#include <cstdio>
#include <cstring>

#include "console_log.h"
#include "pelk/ipv4_address.h"

char ip_addr[kIpAddrSize] = "192.168.15.20";

namespace {

void RefuseAddress(const char *text) {
  std::fprintf(stderr,
               "Refused device address \"%s\": give a dotted IPv4 address such as 192.168.15.20\n",
               text);
}

}  // namespace

int ParseConsoleParams(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    Log(CL_INFO, "argv[%d] %s", i, argv[i]);
    // Tested before the argument count, so "-h" alone gives help, not the usage text.
    if (std::strcmp(argv[i], "-h") == 0) {
      Log(CL_INFO, "  -h\t show help\n  -v\t display version information\n");
      return kParamsStop;
    }
    if (std::strcmp(argv[i], "-v") == 0) {
      Log(CL_INFO, "Init Version b375:376M");
      return kParamsStop;
    }
  }
  // argc counts the program name, so file and address together make 3.
  if (argc <= 2) {
    Log(CL_INFO,
        "\n  Usage: %s file.hex PELK_IP\n\n  where\n\n  PELK_IP\tis IPv4 adress of PELK device. "
        "example: 192.168.15.20\n",
        argc > 0 ? argv[0] : "flasher-cli");
    return kParamsStop;
  }
  // A longer text is no dotted-quad address; cutting it could name another device.
  if (std::strlen(argv[2]) >= sizeof ip_addr) {
    RefuseAddress(argv[2]);
    return kParamsRefused;
  }
  // Fits: at most 31 characters plus the NUL get here.
  std::strcpy(ip_addr, argv[2]);
  Log(CL_INFO, "Set ip: %s", ip_addr);
  return kParamsGoOn;
}

bool DeviceAddressFromText(const char *text, std::uint32_t *addr) {
  if (!pelk::ParseDottedQuad(text, addr)) {
    RefuseAddress(text);
    return false;
  }
  return true;
}
