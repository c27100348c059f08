// pelk-sim's request handling: fault texts as --fault gets them, a device
// configuration and a sequence of datagrams on its two ports. Whatever comes
// in, the device keeps its flash size, its replies fit a datagram, and its
// request log stays printable text.
//
// Input: fault texts separated by spaces up to the first line end, then
// [block size, 2 bytes][flash size / 256][boot ms][reply delay ms][seed],
// then requests of [bit 7: reboot port, bits 0-6: ms since the last][length, 2 bytes][bytes].
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "device.h"
#include "fault_plan.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto *text = reinterpret_cast<const char *>(data);
  std::size_t at = 0;
  while (at < size && text[at] != '\n') ++at;
  const std::string faultTexts(text, at);
  if (at < size) ++at;
  if (size - at < 6) return 0;

  pelk::sim::DeviceConfig config;
  config.blockSize = data[at] * 256u + data[at + 1];
  config.flashSize = data[at + 2] == 0 ? pelk::sim::kDefaultFlashSize : data[at + 2] * 256u;
  config.bootTimeMs = data[at + 3];
  config.replyDelayMs = data[at + 4];
  pelk::sim::FaultPlan plan(data[at + 5]);
  at += 6;

  std::istringstream words(faultTexts);
  for (std::string word; words >> word;) {
    pelk::sim::Fault fault;
    std::string error;
    if (pelk::sim::ParseFault(word, &fault, &error)) plan.Add(fault);
    else FUZZ_CHECK(!error.empty());
  }

  pelk::sim::Device device(config, plan);
  std::int64_t now = 0;
  while (at + 3 <= size) {
    const bool reboot = (data[at] & 0x80) != 0;
    now += data[at] & 0x7F;
    std::size_t length = data[at + 1] * 256u + data[at + 2];
    at += 3;
    if (length > size - at) length = size - at;
    const pelk::sim::Response response =
        device.Handle(reboot ? pelk::sim::Port::Application : pelk::sim::Port::Bootloader, data + at, length, now);
    at += length;

    FUZZ_CHECK(device.Flash().Size() == config.flashSize);
    FUZZ_CHECK(!response.logLine.empty());
    for (unsigned char c : response.logLine) FUZZ_CHECK(c >= 0x20 && c < 0x7F);
    for (const pelk::sim::Outgoing &o : response.sends) {
      FUZZ_CHECK(o.bytes.size() <= 0xFFFF);
      FUZZ_CHECK(o.delayMs >= 0);
    }
  }
  return 0;
}
