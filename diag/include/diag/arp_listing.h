// The ARP cache listing as text: hardware address text, type words, entry
// lines and the grouping by interface. Free of any window code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "diag/platform.h"

namespace diag {

// Each byte as two upper-case hex digits, joined by dashes; out must hold
// 3 * count + 1 characters.
void HardwareAddressText(const unsigned char *bytes, unsigned long count, char *out);

// "Other", "Invalidated", "Dynamic", "Static"; empty for any other value.
const char *NeighbourTypeWord(std::uint32_t type);

// " %-16s | %-17s | %-11s\n" with address, hardware address and type word.
std::string ArpEntryLine(const NeighbourRow &row);

// Dotted text of the last address row of the interface; empty when none.
std::string InterfaceAddressText(std::uint32_t ifIndex, const std::vector<InterfaceAddressRow> &addresses);

class ArpListingSink {
 public:
  virtual ~ArpListingSink() = default;
  // Opens a group: the interface line and the column header follow from it.
  virtual void Interface(const std::string &addressText, std::uint32_t ifIndex) = 0;
  virtual void Entry(const std::string &line) = 0;
};

// Walks the rows in order, opening a group whenever the interface changes.
void ListNeighbours(const std::vector<NeighbourRow> &rows, const std::vector<InterfaceAddressRow> &addresses,
                    ArpListingSink &sink);

}  // namespace diag
