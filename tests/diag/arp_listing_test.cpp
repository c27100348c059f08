// The ARP listing's text: hardware addresses, type words, entry lines,
// grouping by interface, and the Linux state mapping.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/neighbour.h>

#include <cstring>
#include <string>
#include <vector>

#include "diag/arp_listing.h"

namespace {

// The size of hw becomes hwLength, so {} makes an entry without a hardware address. hw must fit
// row.hw, as the copy has no bounds check. addr keeps the network byte order that inet_pton
// writes.
diag::NeighbourRow Row(std::uint32_t ifIndex, const char *addr, std::vector<std::uint8_t> hw, std::uint32_t type) {
  diag::NeighbourRow row;
  row.ifIndex = ifIndex;
  inet_pton(AF_INET, addr, &row.addr);
  row.hwLength = static_cast<std::uint32_t>(hw.size());
  for (std::size_t i = 0; i < hw.size(); ++i) row.hw[i] = hw[i];
  row.type = type;
  return row;
}

diag::InterfaceAddressRow IfAddr(std::uint32_t ifIndex, const char *addr) {
  diag::InterfaceAddressRow row;
  row.ifIndex = ifIndex;
  inet_pton(AF_INET, addr, &row.addr);
  return row;
}

// Flattens both callbacks into one string, so a single comparison checks the headings, the entries
// and their order. Entry adds no line feed because the line brings its own.
struct Recorder : diag::ArpListingSink {
  std::string text;
  void Interface(const std::string &address, std::uint32_t index) override {
    text += "[" + address + " " + std::to_string(index) + "]\n";
  }
  void Entry(const std::string &line) override { text += line; }
};

TEST(ArpListing, HardwareAddressText) {
  const unsigned char bytes[] = {0x0A, 0xB1, 0x00, 0xFF, 0x10, 0x2C, 0x7E, 0x80};
  struct {
    unsigned long count;
    const char *text;
  } cases[] = {{0, ""}, {1, "0A"}, {6, "0A-B1-00-FF-10-2C"}, {8, "0A-B1-00-FF-10-2C-7E-80"}};
  for (const auto &c : cases) {
    char out[3 * 8 + 1];
    // The fill exposes a missing terminator: with count 0 the function must still write one, or
    // out would begin with '#'. Eight bytes need 23 characters and the terminator, which the 25
    // bytes hold.
    std::memset(out, '#', sizeof out);
    diag::HardwareAddressText(bytes, c.count, out);
    EXPECT_STREQ(out, c.text) << c.count;
  }
}

TEST(ArpListing, EntryLines) {
  // 52 characters with the line feed: both padded columns line up under
  // the header " Internet Address |  Physical Address | Type".
  EXPECT_EQ(diag::ArpEntryLine(Row(7, "192.168.15.20", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, 3)),
            " 192.168.15.20    | 00-1A-2B-3C-4D-5E | Dynamic    \n");
  EXPECT_EQ(diag::ArpEntryLine(Row(7, "10.0.0.1", {}, 4)), " 10.0.0.1         |                   | Static     \n");
  // A type outside 1 to 4 leaves the word blank but still padded to the 11 characters of
  // "Invalidated", whereas type 1 reads "Other".
  EXPECT_EQ(diag::ArpEntryLine(Row(7, "10.0.0.2", {1}, 9)), " 10.0.0.2         | 01                |            \n");
  EXPECT_EQ(diag::ArpEntryLine(Row(7, "10.0.0.3", {1}, 1)), " 10.0.0.3         | 01                | Other      \n");
  EXPECT_EQ(diag::ArpEntryLine(Row(7, "10.0.0.4", {1}, 2)), " 10.0.0.4         | 01                | Invalidated\n");
}

TEST(ArpListing, GroupsByInterfaceWithItsLastAddress) {
  const std::vector<diag::InterfaceAddressRow> addresses = {
      IfAddr(2, "10.1.0.1"), IfAddr(3, "10.2.0.1"), IfAddr(3, "10.3.0.1"), IfAddr(9, "10.9.0.1")};
  // Interface 2 comes back after 5, so grouping must follow adjacency and not collect rows by
  // index. Interface 9 has an address but no rows, and so gets no heading.
  const std::vector<diag::NeighbourRow> rows = {Row(2, "10.1.0.5", {1}, 3), Row(2, "10.1.0.6", {2}, 3),
                                                Row(3, "10.2.0.7", {3}, 4), Row(5, "10.5.0.8", {4}, 3),
                                                Row(2, "10.1.0.9", {5}, 3)};
  Recorder out;
  diag::ListNeighbours(rows, addresses, out);
  EXPECT_EQ(out.text,
            "[10.1.0.1 2]\n"
            " 10.1.0.5         | 01                | Dynamic    \n"
            " 10.1.0.6         | 02                | Dynamic    \n"
            "[10.3.0.1 3]\n"
            " 10.2.0.7         | 03                | Static     \n"
            "[ 5]\n"  // no address on the interface: empty text
            " 10.5.0.8         | 04                | Dynamic    \n"
            "[10.1.0.1 2]\n"  // not adjacent: a new group
            " 10.1.0.9         | 05                | Dynamic    \n");

  Recorder none;
  diag::ListNeighbours({}, addresses, none);
  EXPECT_EQ(none.text, "");
}

TEST(ArpListing, LinuxStatesAndOrder) {
  struct {
    std::uint16_t state;
    std::uint32_t type;
  } cases[] = {{NUD_PERMANENT, 4}, {NUD_NOARP, 4},      {NUD_REACHABLE, 3}, {NUD_STALE, 3}, {NUD_DELAY, 3},
               {NUD_PROBE, 3},     {NUD_INCOMPLETE, 2}, {NUD_FAILED, 2},    {NUD_NONE, 1}};
  for (const auto &c : cases) EXPECT_EQ(diag::NeighbourTypeFromState(c.state), c.type) << c.state;

  std::vector<diag::NeighbourRow> rows = {Row(3, "10.0.0.20", {}, 3), Row(2, "10.0.1.1", {}, 3),
                                          Row(3, "10.0.0.3", {}, 3), Row(2, "9.255.0.1", {}, 3)};
  diag::SortNeighbourRows(&rows);
  std::string order;
  // Twelve characters are the leading blank and the first 11 of the padded address column, enough
  // for each address here.
  for (const auto &r : rows) order += diag::ArpEntryLine(r).substr(0, 12) + "|";
  EXPECT_EQ(order, " 9.255.0.1  | 10.0.1.1   | 10.0.0.3   | 10.0.0.20  |");
}

}  // namespace
