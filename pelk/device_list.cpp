#include "device_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "pelk/ipv4_address.h"
#include "pelk/printable_text.h"
#include "pelk/system_file.h"

namespace pelk::app {
namespace {

std::string Trimmed(const std::string &text) {
  const char *space = " \t\r\v\f";
  const std::size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Why an address can be no single device's, or null when it can. The first
// byte in network order is the address's top byte.
const char *NotADevice(std::uint32_t addr) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(&addr);
  if (addr == 0) return "the unspecified address";
  if (addr == 0xFFFFFFFFu) return "the limited broadcast address";
  if ((bytes[0] & 0xF0) == 0xE0) return "a multicast address";
  return nullptr;
}

}  // namespace

std::vector<DeviceLine> DevicesInText(const std::string &text) {
  std::vector<DeviceLine> lines;
  std::size_t start = 0;
  for (int lineNumber = 1; start < text.size(); ++lineNumber) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t comment = line.find('#');
    if (comment != std::string::npos) line.erase(comment);
    line = Trimmed(line);
    if (!line.empty()) lines.push_back({lineNumber, line});
  }
  return lines;
}

bool ReadDevicesFile(const std::string &path, std::vector<DeviceLine> *lines, std::string *error) {
  std::FILE *file = OpenFile(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "Cannot open file: " + PrintableText(path) + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    *error = "file read error: " + PrintableText(path);
    return false;
  }
  *lines = DevicesInText(text);
  return true;
}

bool CheckedDevices(const std::vector<std::string> &arguments, const std::vector<DeviceLine> &fileLines,
                    const std::string &fileName, std::vector<Device> *devices, std::string *error) {
  std::map<std::uint32_t, std::string> seen;  // address -> where it was given
  auto add = [&](const std::string &text, const std::string &where) {
    Device device;
    if (!ParseDottedQuad(text.c_str(), &device.ipv4)) {
      *error = where + ": not an IPv4 address in dotted-quad form: " + PrintableText(text);
      return false;
    }
    if (const char *why = NotADevice(device.ipv4)) {
      *error = where + ": " + text + " is " + why + ", not a device";
      return false;
    }
    const auto before = seen.find(device.ipv4);
    if (before != seen.end()) {
      *error = where + ": " + text + " is given twice (also " + before->second + ")";
      return false;
    }
    seen.emplace(device.ipv4, where);
    device.dottedQuad = text;
    devices->push_back(device);
    return true;
  };
  devices->clear();
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (!add(arguments[i], "address argument " + std::to_string(i + 1))) return false;
  }
  for (const DeviceLine &line : fileLines) {
    if (!add(line.text, PrintableText(fileName) + " line " + std::to_string(line.lineNumber))) return false;
  }
  if (devices->empty()) {
    *error = "no device: " + PrintableText(fileName) + " names none";
    return false;
  }
  return true;
}

}  // namespace pelk::app
