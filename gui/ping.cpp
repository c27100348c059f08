// ICMP echo (ping) of the device.
#include "projectFrm.h"

void projectFrm::WxButton1Click(wxCommandEvent & /*event*/) {}

int projectFrm::DoPingOperation(void * /*cookie*/, char * /*message*/) { return -1; }

unsigned short projectFrm::InternetChksum(unsigned short * /*data*/, unsigned short /*length*/) {
  return 0xFFFF;
}
