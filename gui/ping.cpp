// The PING button: one ICMP echo exchange with the device, its time logged.
#include <cstdint>
#include <cstring>
#include <vector>

#include "diag/icmp_echo.h"
#include "diag/platform.h"
#include "projectFrm.h"

namespace {

// Marks our echo requests; "PELK" in memory order.
constexpr std::uint32_t kEchoCookie = 0x4B4C4550;
// A device that never answers must not stall the window for good.
constexpr int kPingWaitMs = 1000;
constexpr std::size_t kReceiveBufferSize = 4096;

// Copies a failure text into the caller's message buffer, cut to its size.
void PutMessage(char *message, const wxString &text) {
  // The UTF-8 copy has to stay in a named variable while strncpy reads from it. strncpy writes no
  // terminator when the text fills the space, so at most 511 bytes are copied and the last of the
  // 512 is set to zero by hand.
  const wxScopedCharBuffer utf8 = text.utf8_str();
  std::strncpy(message, utf8.data(), projectFrm::PingMessageSize - 1);
  message[projectFrm::PingMessageSize - 1] = '\0';
}

}  // namespace

// Brackets the exchange with the start and stop of the socket library. The result goes into the
// log text as it comes, so a failure shows -1 in place of a time.
void projectFrm::WxButton1Click(wxCommandEvent &) {
  diag::NetPlatform &net = diag::Platform();
  net.SocketLibraryStart();
  char message[PingMessageSize] = "";
  // The cookie travels as a number inside the pointer argument; it is not an address and must not
  // be dereferenced.
  const int result = DoPingOperation(reinterpret_cast<void *>(static_cast<std::uintptr_t>(kEchoCookie)), message);
  DoLangLog(LL_INFO, LM_PING, result);
  net.SocketLibraryStop();
}

// Returns the elapsed milliseconds for a reply of our own, -1 for a failure or timeout, 1 for an
// interrupted wait and 0 for a foreign packet. Only failures up to the send fill message, which
// must have room for PingMessageSize bytes; later ones go to the log alone.
int projectFrm::DoPingOperation(void *cookieValue, char *message) {
  const auto cookie = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(cookieValue));
  diag::NetPlatform &net = diag::Platform();
  const wxString address = WxEdit1->GetValue();
  auto fail = [&](const wxString &text, bool toLog) {
    PutMessage(message, text);
    if (toLog) WxMemoLog->AppendText(text);
    return -1;
  };

  std::uint32_t destination = 0;
  if (!net.ResolveIPv4(std::string(address.utf8_str()), &destination))
    return fail(wxString::Format(wxT("Could not get %s IP address.\n"), address), true);

  std::unique_ptr<diag::RawIcmpSocket> socket = net.OpenIcmpEcho(net.IcmpProtocol());
  if (!socket) return fail(wxT("Could not create a RAW socket.\n"), true);

  std::uint8_t request[diag::kEchoRequestSize];
  // This tick is both written into the request and kept as the start of the measured time.
  const std::uint32_t sentTick = net.TickMs();
  if (diag::BuildEchoRequest(request, cookie, sentTick) == 0) {
    socket->Close();
    return fail(wxT("Checksum computation error! Result was zero!"), false);
  }

  const long sent = socket->SendTo(destination, request, sizeof request);
  if (sent < 0) {
    socket->Close();
    return fail(wxT("The sendto() function returned a socket error.\n"), true);
  }
  // A send that reports success for part of the request is a failure too, since the device would
  // get a cut packet.
  if (sent != static_cast<long>(sizeof request)) {
    socket->Close();
    return fail(wxString::Format(wxT("Wrong number of bytes sent: %d\n"), static_cast<int>(sent)), true);
  }
  NetBytesDebug(reinterpret_cast<const char *>(request), static_cast<int>(sizeof request));
  // Taken while the socket is still open, because the reply is checked after Close.
  const diag::EchoRoute route = socket->Route();

  std::vector<std::uint8_t> reply(kReceiveBufferSize, 0);
  int error = 0;
  const long received = socket->Receive(reply.data(), reply.size(), kPingWaitMs, &error);
  socket->Close();
  // Tested before the general error branch, so a timeout gets its own text and no error code.
  if (received == diag::kReceiveTimedOut) {
    WxMemoLog->AppendText(
        wxString::Format(wxT("Ping timed out: no reply from %s within %d ms.\n"), address, kPingWaitMs));
    return -1;
  }
  if (received < 0) {
    if (error == net.InterruptedCallCode()) {
      WxMemoLog->AppendText(wxString::Format(wxT("Ping operation for %s was cancelled.\n"), address));
      return 1;
    }
    WxMemoLog->AppendText(wxString::Format(wxT("Socket Error from recvfrom(): %d\n"), error));
    return -1;
  }
  // Unsigned difference: a wrap of the tick counter does no harm.
  const std::uint32_t elapsed = net.TickMs() - sentTick;

  int icmpType = 0;
  switch (diag::CheckEchoReply(reply.data(), static_cast<std::size_t>(received), cookie, route, &icmpType)) {
    case diag::EchoVerdict::TooShort:
      WxMemoLog->AppendText(wxT("Received packet was too short.\n"));
      return -1;
    case diag::EchoVerdict::NotEchoReply:
      WxMemoLog->AppendText(
          wxString::Format(wxT("Received packet was not an echo reply to your ping. icmp_type=%d\n"), icmpType));
      return -1;
    // There is one receive per click: a foreign packet ends the attempt and the wait is not
    // resumed.
    case diag::EchoVerdict::Foreign:
      WxMemoLog->AppendText(wxT("Received packet was not sent by this program.\n"));
      return 0;
    case diag::EchoVerdict::Ours:
      break;
  }
  // Only the Ours verdict gets here. With a start tick of 0xFFFFFFF0 and an end tick of 0x00000010
  // the result is 32 ms.
  return static_cast<int>(elapsed);
}

unsigned short projectFrm::InternetChksum(unsigned short *data, unsigned short length) {
  return diag::InternetChecksum(data, length);
}
