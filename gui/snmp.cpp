// The SNMP button: seven fixed SNMPv1 GetRequests to the device, each answer
// walked field by field into the log.
#include <cstring>
#include <string>

#include "diag/device_address.h"
#include "diag/snmp_exchange.h"
#include "diag/snmp_message.h"
#include "snmp/ber.h"
#include "projectFrm.h"

namespace {

class FrameSnmpLog : public diag::SnmpLog {
 public:
  explicit FrameSnmpLog(projectFrm &frame) : frame_(frame) {}
  void Line(const std::string &text, bool alsoStatusBar) override {
    const wxString line = wxString::FromUTF8(text.c_str());
    frame_.WxMemoLog->AppendText(line);
    if (alsoStatusBar) frame_.ShowStatus(line);
  }

 private:
  projectFrm &frame_;
};

}  // namespace

void projectFrm::WxButtonSNMPClick(wxCommandEvent &) {
  // The flashing run holds the frame's socket: nothing to do now.
  if (!BeginSocketOperation()) return;
  FrameSnmpLog log(*this);
  WxButtonSNMP->Disable();

  // Any local port, chosen by the system.
  WxUdpSocket = pelk::MakeSystemUdpSocket();
  if (WxUdpSocket->Open(0).status != pelk::OpenStatus::Ok) {
    // A socket that failed has no local address to read: its port shows as 0.
    log.Line(diag::SnmpPortOpenErrorText(WxUdpSocket->LocalPort()), true);
    WxUdpSocket.reset();
    WxButtonSNMP->Enable();
    EndSocketOperation();
    return;
  }
  log.Line(diag::SnmpPortOpenedText(WxUdpSocket->LocalPort()), false);

  DoSNMPRequests();

  WxUdpSocket.reset();
  WxButtonSNMP->Enable();
  EndSocketOperation();
}

int projectFrm::DoSNMPRequests() {
  FrameSnmpLog log(*this);
  log.Line(diag::kSnmpRunStartText, false);

  const std::string community(SnmpReadCommunity().utf8_str());
  if (diag::ValidSnmpCommunity(community)) {
    std::memcpy(SnmpCommunity, community.c_str(), diag::kSnmpCommunityLength);
  } else {
    log.Line(diag::SnmpBadCommunityText(), false);
    std::memcpy(SnmpCommunity, diag::kSnmpDefaultCommunity, diag::kSnmpCommunityLength);
  }

  log.Line(diag::SnmpDestinationPortText(diag::kSnmpPort), false);
  // The same lookup as the flashing run; an unknown name shows as "no answer".
  const std::uint32_t device = ResolveDeviceAddress(std::string(WxEdit1->GetValue().utf8_str()));

  for (int i = 0; i < diag::kSnmpObjectCount; ++i) {
    diag::SnmpObject object = diag::SnmpObjectAt(i);
    DoSNMPRequest(device, reinterpret_cast<char *>(object.bytes), object.length);
  }
  return 1;
}

int projectFrm::DoSNMPRequest(std::uint32_t device, char *oid, int oidLength) {
  FrameSnmpLog log(*this);
  const auto *oidBytes = reinterpret_cast<const std::uint8_t *>(oid);
  log.Line(diag::SnmpRequestLine(oidBytes, oidLength), false);

  std::uint8_t buffer[diag::kSnmpBufferSize];
  const std::size_t size = diag::BuildSnmpGetRequest(buffer, SnmpCommunity, oidBytes, oidLength);
  diag::SendSnmpRequest(*WxUdpSocket, device, buffer, size);
  NetBytesDebug(reinterpret_cast<const char *>(buffer), static_cast<int>(size));

  // Between polls the window's events run.
  const int received = diag::WaitForSnmpAnswer(*WxUdpSocket, device, buffer, &projectFrm::ProcessPendingEvents);
  if (received == 0) {
    log.Line(diag::kSnmpNoAnswerText, true);
    return 0;
  }
  NetBytesDebug(reinterpret_cast<const char *>(buffer), received);

  SnmpAnswerLength = received;
  char *answer = reinterpret_cast<char *>(buffer);
  return diag::WalkSnmpAnswer(
      buffer, [&](int *pos, std::uint8_t *tag) { return ReadSNMPValueLenght(answer, pos, tag); }, log);
}

int projectFrm::ReadSNMPValueLenght(char *buffer, int *position, unsigned char *tag) {
  FrameSnmpLog log(*this);
  return diag::ReadSnmpField(reinterpret_cast<const std::uint8_t *>(buffer), SnmpAnswerLength, position, tag, log);
}

int projectFrm::ValidSNMPDataType(unsigned char tag) {
  if (diag::ValidSnmpTag(tag)) return 1;
  FrameSnmpLog log(*this);
  log.Line(diag::SnmpTagErrorText(tag), true);
  return 0;
}

int projectFrm::GetSNMPDateLength(char *field, int *octets) {
  // A supported length field has at most five octets; the caller keeps them
  // inside the answer.
  std::uint32_t length = 0;
  const auto status = pelk::snmp::DecodeLength(reinterpret_cast<const std::uint8_t *>(field), 5, &length, octets);
  return status == pelk::snmp::LengthStatus::Ok ? static_cast<std::int32_t>(length) : -1;
}
