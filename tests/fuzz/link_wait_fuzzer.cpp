// The link's wait for one reply, fed an arbitrary sequence of datagrams on a
// scripted socket and a clock that moves only while someone waits. Only a
// datagram of at least one byte from the device's address ends the wait, and
// the frame then holds exactly that datagram; otherwise the wait lasts its
// full length and leaves the frame cleared.
//
// Input: one byte choosing the policy (bit 0: console, else windowed), then
// datagrams of [ms after the previous one][sender][length, 2 bytes][bytes].
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fake_link_platform.h"
#include "fuzz_check.h"
#include "pelk/bootloader_link.h"

namespace {

constexpr std::uint32_t kDevice = 0x0212A8C6;  // 198.168.18.2, network order
constexpr std::uint32_t kSenders[4] = {kDevice, 0x0312A8C6, 0, kDevice};
constexpr std::size_t kLongestDatagram = 1600;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const bool console = (data[0] & 1) != 0;
  pelktest::FakeClock clock;
  auto owned = std::make_unique<pelktest::ScriptedSocket>(clock);
  pelktest::ScriptedSocket &socket = *owned;
  int marks = 0;
  pelk::WaitPolicy policy = console ? pelk::ConsoleWaitPolicy([&marks] { ++marks; })
                                    : pelk::WindowedWaitPolicy([] {});
  const std::int64_t window = static_cast<std::int64_t>(policy.polls) * policy.pollIntervalMs;
  pelk::BootloaderLink link(policy, pelk::LinkPorts{}, std::move(owned), &clock);
  FUZZ_CHECK(link.Open().status == pelk::OpenStatus::Ok);
  link.SetDevice(kDevice);

  const std::int64_t start = clock.now;
  std::int64_t arrival = start;
  const pelktest::Datagram *reply = nullptr;  // the first one the wait must take
  for (std::size_t at = 1; at + 4 <= size;) {
    arrival += data[at];
    const std::uint32_t from = kSenders[data[at + 1] & 3];
    std::size_t length = (data[at + 2] * 256u + data[at + 3]) % (kLongestDatagram + 1);
    at += 4;
    length = std::min(length, size - at);
    socket.inbox.push_back({arrival, from, std::string(reinterpret_cast<const char *>(data + at), length)});
    at += length;
  }
  for (const pelktest::Datagram &d : socket.inbox) {
    if (d.from == kDevice && !d.bytes.empty()) {
      reply = &d;
      break;
    }
  }
  const pelktest::Datagram expected = reply ? *reply : pelktest::Datagram{};
  const bool mustTake = reply != nullptr && expected.arrival < start + window;
  const bool mayTake = reply != nullptr && expected.arrival <= start + window;

  const int result = link.WaitForAnswer();
  const std::int64_t lasted = clock.now - start;

  if (result > 0) {
    FUZZ_CHECK(mayTake);
    const std::size_t kept = std::min(expected.bytes.size(), pelk::kFrameSize);
    FUZZ_CHECK(static_cast<std::size_t>(result) == kept);
    FUZZ_CHECK(std::memcmp(link.Frame(), expected.bytes.data(), kept) == 0);
    FUZZ_CHECK(lasted == expected.arrival - start);
  } else {
    FUZZ_CHECK(!mustTake);
    FUZZ_CHECK(console ? (result == 0 || result == -1) : result == 0);
    FUZZ_CHECK(std::all_of(link.Frame(), link.Frame() + pelk::kFrameSize, [](unsigned char c) { return c == 0; }));
    FUZZ_CHECK(lasted == window);
  }
  FUZZ_CHECK(marks <= 3);
  return 0;
}
