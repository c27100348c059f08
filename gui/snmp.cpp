// The SNMP button: seven fixed SNMPv1 GetRequests to the device, each answer
// walked field by field into the log.
#include "socket_headers.h"

#include <cstring>
#include <string>

#include "device_address.h"
#include "platform.h"
#include "projectFrm.h"
#include "snmp_message.h"

namespace {

constexpr int kWaitPolls = 100;
constexpr int kPollMs = 10;
constexpr long kSocketTimeoutSeconds = 500;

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

  wxIPV4address local;
  local.AnyAddress();
  local.Service(0);
  WxUdpSocket = new wxDatagramSocket(local, wxSOCKET_NOWAIT);
  WxUdpSocket->SetTimeout(kSocketTimeoutSeconds);
  // A socket that failed has no local address to read: its port shows as 0.
  if (WxUdpSocket->IsOk()) WxUdpSocket->GetLocal(local);
  if (!WxUdpSocket->IsOk()) {
    log.Line(diag::SnmpPortOpenErrorText(local.Service()), true);
    WxUdpSocket->Destroy();
    WxUdpSocket = nullptr;
    WxButtonSNMP->Enable();
    EndSocketOperation();
    return;
  }
  log.Line(diag::SnmpPortOpenedText(local.Service()), false);

  DoSNMPRequests();

  WxUdpSocket->Destroy();
  WxUdpSocket = nullptr;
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

  wxIPV4address destination;
  destination.AnyAddress();
  destination.Service(diag::kSnmpPort);
  log.Line(diag::SnmpDestinationPortText(destination.Service()), false);
  // The same lookup as the flashing run; an unknown name shows as "no answer".
  const std::uint32_t device = ResolveDeviceAddress(std::string(WxEdit1->GetValue().utf8_str()));
  if (device != 0) {
    char dotted[INET_ADDRSTRLEN];
    destination.Hostname(wxString::FromUTF8(inet_ntop(AF_INET, &device, dotted, sizeof dotted)));
  }

  for (int i = 0; i < diag::kSnmpObjectCount; ++i) {
    diag::SnmpObject object = diag::SnmpObjectAt(i);
    DoSNMPRequest(destination, reinterpret_cast<char *>(object.bytes), object.length);
  }
  return 1;
}

int projectFrm::DoSNMPRequest(wxIPV4address destination, char *oid, int oidLength) {
  FrameSnmpLog log(*this);
  const auto *oidBytes = reinterpret_cast<const std::uint8_t *>(oid);
  log.Line(diag::SnmpRequestLine(oidBytes, oidLength), false);

  std::uint8_t buffer[diag::kSnmpBufferSize];
  const std::size_t size = diag::BuildSnmpGetRequest(buffer, SnmpCommunity, oidBytes, oidLength);
  // A name that did not resolve leaves the wildcard address, which would
  // reach this host's own agent: nothing is sent, and the wait finds nothing.
  if (destination.IPAddress() != wxT("0.0.0.0"))
    WxUdpSocket->SendTo(destination, buffer, static_cast<wxUint32>(size));
  NetBytesDebug(reinterpret_cast<const char *>(buffer), static_cast<int>(size));

  // Takes the first datagram from the device the moment it arrives; between
  // polls the window's events run.
  std::memset(buffer, 0, sizeof buffer);
  const wxString device = destination.IPAddress();
  int received = 0;
  for (int poll = 0; poll < kWaitPolls && received == 0; ++poll) {
    wxIPV4address sender;
    WxUdpSocket->RecvFrom(sender, buffer, sizeof buffer);
    const int count = static_cast<int>(WxUdpSocket->LastCount());
    if (count > 0 && sender.IPAddress() == device) {
      received = count;
      break;
    }
    ProcessPendingEvents();
    diag::Platform().WaitReadable(static_cast<int>(WxUdpSocket->GetSocket()), kPollMs);
  }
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
  std::int32_t length = 0;
  const auto status =
      diag::DecodeSnmpLength(reinterpret_cast<const std::uint8_t *>(field), 5, &length, octets);
  return status == diag::SnmpLengthStatus::Ok ? length : -1;
}
