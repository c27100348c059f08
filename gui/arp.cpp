// Listing of the host's ARP cache.
#include "projectFrm.h"

void projectFrm::WxButton2Click(wxCommandEvent & /*event*/) {}

int projectFrm::ShowArpTable() { return 0; }

void projectFrm::AddrToStr(unsigned char * /*bytes*/, unsigned long /*count*/, char *text) {
  text[0] = '\0';
}
