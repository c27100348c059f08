// The Show ARP button: the host's IPv4 neighbour cache, grouped by interface.
#include <vector>

#include "diag/arp_listing.h"
#include "diag/platform.h"
#include "projectFrm.h"

namespace {

class FrameArpLog : public diag::ArpListingSink {
 public:
  explicit FrameArpLog(projectFrm &frame) : frame_(frame) {}
  void Interface(const std::string &addressText, std::uint32_t ifIndex) override {
    frame_.DoLangLog(LL_INFO, LM_INTERFACE, addressText.c_str(), static_cast<unsigned>(ifIndex));
    frame_.DoLangLog(LL_INFO, LM_ARP_HEADER);
  }
  void Entry(const std::string &line) override { frame_.DoRealLog(LL_INFO, wxString::FromUTF8(line.c_str())); }

 private:
  projectFrm &frame_;
};

}  // namespace

void projectFrm::WxButton2Click(wxCommandEvent &) { ShowArpTable(); }

int projectFrm::ShowArpTable() {
  std::vector<diag::NeighbourRow> neighbours;
  if (!diag::Platform().NeighbourTable(&neighbours)) return 0;
  // Without the address table the listing goes on as if no interface had
  // an address.
  std::vector<diag::InterfaceAddressRow> addresses;
  if (!diag::Platform().InterfaceAddressTable(&addresses)) addresses.clear();
  FrameArpLog log(*this);
  diag::ListNeighbours(neighbours, addresses, log);
  return 1;
}

void projectFrm::AddrToStr(unsigned char *bytes, unsigned long count, char *text) {
  diag::HardwareAddressText(bytes, count, text);
}
