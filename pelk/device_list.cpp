/*
 * Turns command-line arguments and the text of a devices file into one checked list of devices.
 * The file's text is first cut into trimmed, numbered lines without judging them; CheckedDevices
 * then puts arguments and lines through the same checks. The line numbers travel along so that an
 * error can name its place.
 */
#include "device_list.h"

#include <map>

#include "pelk/ipv4_address.h"
#include "pelk/printable_text.h"
#include "pelk/whole_file.h"

namespace pelk::app {
namespace {

std::string Trimmed(const std::string &text) {
  const char *space = " \t\r\v\f";
  const std::size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

std::vector<DeviceLine> DevicesInText(const std::string &text) {
  std::vector<DeviceLine> lines;
  std::size_t start = 0;
  for (int lineNumber = 1; start < text.size(); ++lineNumber) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // Without a final newline end is text.size(), so start passes it and the loop stops.
    start = end + 1;
    const std::size_t comment = line.find('#');
    if (comment != std::string::npos) line.erase(comment);
    line = Trimmed(line);
    if (!line.empty()) lines.push_back({lineNumber, line});
  }
  return lines;
}

bool ReadDevicesFile(const std::string &path, std::vector<DeviceLine> *lines, std::string *error) {
  std::string text;
  if (!ReadWholeFile(path, &text, error)) return false;
  *lines = DevicesInText(text);
  return true;
}

bool CheckedDevices(const std::vector<std::string> &arguments, const std::vector<DeviceLine> &fileLines,
                    const std::string &fileName, std::vector<Device> *devices, std::string *error) {
  std::map<std::uint32_t, std::string> seen;  // address -> where it was given
  // Runs the checks for one address and appends it if they pass; where says in the error text
  // which argument or line it came from.
  auto add = [&](const std::string &text, const std::string &where) {
    Device device;
    if (!ParseDottedQuad(text.c_str(), &device.ipv4)) {
      *error = where + ": not an IPv4 address in dotted-quad form: " + PrintableText(text);
      return false;
    }
    if (const char *why = NotASingleDevice(device.ipv4)) {
      *error = where + ": " + text + " is " + why + ", not a device";
      return false;
    }
    // Compares parsed addresses across both sources, so a file line that repeats an argument is
    // refused, and the error names both places.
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
  // Drops earlier content; after a failure the list holds the devices accepted before the bad one,
  // so use it only on true.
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
