#include "diag/arp_listing.h"

#include "pelk/ipv4_address.h"

#include <cstdio>

namespace diag {

void HardwareAddressText(const unsigned char *bytes, unsigned long count, char *out) {
  out[0] = '\0';
  for (unsigned long i = 0; i < count; ++i) std::snprintf(out + 3 * i, 4, "%02X-", bytes[i]);
  if (count > 0) out[3 * count - 1] = '\0';
}

const char *NeighbourTypeWord(std::uint32_t type) {
  switch (type) {
    case kNeighbourOther: return "Other";
    case kNeighbourInvalid: return "Invalidated";
    case kNeighbourDynamic: return "Dynamic";
    case kNeighbourStatic: return "Static";
    default: return "";
  }
}

std::string ArpEntryLine(const NeighbourRow &row) {
  char hw[3 * sizeof row.hw + 1];
  unsigned long hwLength = row.hwLength <= sizeof row.hw ? row.hwLength : sizeof row.hw;
  HardwareAddressText(row.hw, hwLength, hw);
  char line[96];
  std::snprintf(line, sizeof line, " %-16s | %-17s | %-11s\n", pelk::DottedQuadText(row.addr).c_str(), hw,
                NeighbourTypeWord(row.type));
  return line;
}

std::string InterfaceAddressText(std::uint32_t ifIndex, const std::vector<InterfaceAddressRow> &addresses) {
  std::string text;
  for (const InterfaceAddressRow &a : addresses)
    if (a.ifIndex == ifIndex) text = pelk::DottedQuadText(a.addr);
  return text;
}

void ListNeighbours(const std::vector<NeighbourRow> &rows, const std::vector<InterfaceAddressRow> &addresses,
                    ArpListingSink &sink) {
  std::uint32_t previous = 0xFFFFFFFFu;
  for (const NeighbourRow &row : rows) {
    if (row.ifIndex != previous) {
      sink.Interface(InterfaceAddressText(row.ifIndex, addresses), row.ifIndex);
      previous = row.ifIndex;
    }
    sink.Entry(ArpEntryLine(row));
  }
}

}  // namespace diag
