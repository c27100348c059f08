// The devices of a run: addresses from the command line and from a devices
// file, each a strict dotted quad of one device and each only once, checked
// before anything is sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelk::app {

struct Device {
  std::string dottedQuad;  // as given (the strict form has only one spelling)
  std::uint32_t ipv4 = 0;  // network byte order
};

struct DeviceLine {
  int lineNumber = 0;
  std::string text;
};

// The addresses of a devices file's text: one per line, '#' to the line's
// end is a comment, spaces and tabs around it and CR line ends are dropped,
// empty lines are skipped.
std::vector<DeviceLine> DevicesInText(const std::string &text);

// Reads a devices file. False with *error when it cannot be read.
bool ReadDevicesFile(const std::string &path, std::vector<DeviceLine> *lines, std::string *error);

// Checks the addresses in order: the command line's first, then the file's
// (named fileName in the texts). False with *error at the first address that
// is not a strict dotted quad, that no single device can have (0.0.0.0,
// 255.255.255.255, multicast) or that came before.
bool CheckedDevices(const std::vector<std::string> &arguments, const std::vector<DeviceLine> &fileLines,
                    const std::string &fileName, std::vector<Device> *devices, std::string *error);

}  // namespace pelk::app
