// SNMPv1 queries of the device.
#include "projectFrm.h"

void projectFrm::WxButtonSNMPClick(wxCommandEvent & /*event*/) {}

int projectFrm::DoSNMPRequests() { return 1; }

int projectFrm::DoSNMPRequest(wxIPV4address /*destination*/, char * /*oid*/, int /*oidLength*/) {
  return 0;
}

int projectFrm::ReadSNMPValueLenght(char * /*buffer*/, int * /*position*/, unsigned char * /*tag*/) {
  return 0;
}

int projectFrm::ValidSNMPDataType(unsigned char /*tag*/) { return 0; }

int projectFrm::GetSNMPDateLength(char * /*field*/, int *octets) {
  *octets = 0;
  return 0;
}
