// The SNMP run's datagrams over the link's socket layer, on a scripted
// socket and clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "diag/snmp_exchange.h"
#include "fake_link_platform.h"

namespace {

// Drives SendSnmpRequest and WaitForSnmpAnswer with a ScriptedSocket and a FakeClock that they
// share. A case queues datagrams with a sender and an arrival time, then checks which one is
// taken, how far the clock moved and what the buffer holds. Exact times can be compared because
// they are read from that clock.
constexpr std::uint32_t kDevice = 0x0200A8C0;
constexpr std::uint32_t kOther = 0x0300A8C0;

TEST(SnmpExchange, RequestGoesToPort161OnlyForAnAddress) {
  pelktest::FakeClock clock;
  pelktest::ScriptedSocket socket(clock);
  const std::uint8_t request[] = {0x30, 0x00};
  diag::SendSnmpRequest(socket, 0, request, sizeof request);
  EXPECT_TRUE(socket.sent.empty()) << "a name that did not resolve sends nothing";
  diag::SendSnmpRequest(socket, kDevice, request, sizeof request);
  ASSERT_EQ(socket.sent.size(), 1u);
  EXPECT_EQ(socket.sent[0].port, 161);
  // The length is given because the second byte is 0 and would end a plain C string.
  EXPECT_EQ(socket.sent[0].bytes, std::string("\x30\x00", 2));
}

TEST(SnmpExchange, WaitTakesTheDevicesFirstDatagramAndEndsAfterASecond) {
  struct Case {
    const char *what;
    std::vector<pelktest::Datagram> arriving;  // arrival relative to the start
    int received;
    std::string answer;
    std::int64_t lasted;
  };
  // In the second case the datagrams at 5 and 12 ms are passed over, and the wait ends at 37 ms.
  const Case cases[] = {
      {"answer at once", {{0, kDevice, "\x30\x03"}}, 2, "\x30\x03", 0},
      {"others and an empty one first", {{5, kOther, "xx"}, {12, kDevice, ""}, {37, kDevice, "\x30\x01"}},
       2, "\x30\x01", 37},
      {"silence", {}, 0, "", 1000},
      {"only another sender", {{20, kOther, "\x30\x09"}}, 0, "", 1000},
      {"too late", {{1001, kDevice, "\x30\x04"}}, 0, "", 1000},
  };
  for (const Case &c : cases) {
    pelktest::FakeClock clock;
    pelktest::ScriptedSocket socket(clock);
    for (pelktest::Datagram d : c.arriving) {
      // Case times count from 0, but the clock may start elsewhere.
      d.arrival += clock.now;
      socket.inbox.push_back(d);
    }
    std::uint8_t buffer[diag::kSnmpBufferSize];
    // A nonzero fill, so the zeros checked below must come from the wait itself.
    std::fill(std::begin(buffer), std::end(buffer), 0x88);
    int eventRuns = 0;
    const std::int64_t start = clock.now;
    EXPECT_EQ(diag::WaitForSnmpAnswer(socket, kDevice, buffer, [&] { ++eventRuns; }, clock), c.received) << c.what;
    EXPECT_EQ(clock.now - start, c.lasted) << c.what;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), c.answer.size()), c.answer) << c.what;
    EXPECT_TRUE(std::all_of(buffer + c.answer.size(), std::end(buffer), [](std::uint8_t b) { return b == 0; }))
        << c.what << ": the rest of the buffer reads as 0";
    if (c.received == 0) {
      EXPECT_EQ(eventRuns, 100) << c.what << ": events run between the 100 polls";
    }
  }
}

}  // namespace
