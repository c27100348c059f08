// The fake device's faults that session tests build on: duplicated
// requests, a receive queue, 'A' with an address, late replies of one kind.
#include "fake_device.h"

#include <gtest/gtest.h>

#include <string>

namespace pelk_test {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes Block(char command, const Bytes &data) {
  Bytes frame(4 + data.size());
  frame[0] = static_cast<unsigned char>(command);
  frame[2] = static_cast<unsigned char>(data.size());
  frame[3] = 'F';
  for (std::size_t i = 0; i < data.size(); ++i) frame[4 + i] = data[i];
  return frame;
}

// A device in programming mode at 100 ms; each Send counts as the next
// datagram the session sent.
struct Bench {
  explicit Bench(FakeDevice d) : device(std::move(d)) {
    device.replyDelayMs = 0;
    device.bootMs = 0;
    Send({'X'}, 0, 1200);
    Send({'P'}, 100);
  }
  std::vector<Delivery> Send(const Bytes &bytes, std::int64_t atMs, std::uint16_t port = 3000) {
    std::vector<Delivery> replies;
    device.Receive(port, bytes, sent++, atMs, &replies);
    return replies;
  }
  FakeDevice device;
  std::size_t sent = 0;
};

TEST(FakeDevice, DuplicatedRequestsActTwiceWhereThePointerStands) {
  Bench bench(FakeDevice(4, Bytes(16, 0xFF)));
  bench.device.faults[3].requestDuplicated = true;  // the first 'B'
  bench.Send({'A', 0, 0}, 200);
  EXPECT_EQ(bench.Send(Block('B', {0x0F, 0xF0}), 300).size(), 2u);
  bench.Send({'A', 0, 0}, 400);
  bench.Send(Block('B', {0x3C, 0xC3}), 500);
  bench.Send(Block('B', {0x55, 0xAA}), 600);  // over the copy, without an erase
  EXPECT_EQ(Bytes(bench.device.Flash().begin(), bench.device.Flash().begin() + 5),
            (Bytes{0x3C & 0x0F, 0xC3 & 0xF0, 0x55 & 0x0F, 0xAA & 0xF0, 0xFF}));

  // A later copy: handled when its time has come, before the next request.
  bench.device.faults[bench.sent + 1].requestDuplicated = true;
  bench.device.faults[bench.sent + 1].requestCopyLateMs = 50;
  bench.Send({'A', 0, 0}, 700);
  EXPECT_EQ(bench.Send({'g', 0, 1, 'F'}, 800).size(), 1u);
  EXPECT_EQ(bench.Send({'g', 0, 1, 'F'}, 820).at(0).bytes, Bytes{0xC3 & 0xF0});
  const std::vector<Delivery> after = bench.Send({'g', 0, 1, 'F'}, 900);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].atMs, 850);
  EXPECT_EQ(after[0].bytes, Bytes{0x55 & 0x0F});  // the copy's read
  EXPECT_EQ(after[1].bytes, Bytes{0xAA & 0xF0});
}

TEST(FakeDevice, ReceiveQueueDropsWhatFindsItFull) {
  FakeDevice device(4, Bytes(16, 0xFF));
  device.serviceMs = 10;
  device.queueDepth = 1;
  Bench bench(std::move(device));
  std::string answered;
  for (std::int64_t at : {1000, 1001, 1002, 1015}) {
    const std::vector<Delivery> r = bench.Send({'Q'}, at);
    answered += r.empty() ? "-" : std::to_string(r[0].atMs - at) + " ";
  }
  EXPECT_EQ(answered, "10 19 -15 ");  // the last waits for the second, read at 1010
}

TEST(FakeDevice, SetAddressFollowsItsSeekMode) {
  const struct {
    Seek seek;
    bool answered;
    unsigned char read;  // the byte 'g' reads after 'A' 0 2
  } cases[] = {{Seek::Off, true, 0x10}, {Seek::On, true, 0x12}, {Seek::Refuse, false, 0x13}};
  for (const auto &c : cases) {
    FakeDevice device(1, {0x10, 0x11, 0x12, 0x13});
    device.seek = c.seek;
    Bench bench(std::move(device));
    bench.Send({'g', 0, 1, 'F'}, 200);
    bench.Send({'g', 0, 1, 'F'}, 200);
    bench.Send({'g', 0, 1, 'F'}, 200);
    EXPECT_EQ(bench.Send({'A', 0, 2}, 300).size(), c.answered ? 1u : 0u);
    EXPECT_EQ(bench.Send({'g', 0, 1, 'F'}, 400).at(0).bytes, Bytes{c.read});
  }
  // One that lies: the first address is taken, the next goes to 0.
  FakeDevice lying(1, {0x10, 0x11, 0x12, 0x13});
  lying.seek = Seek::On;
  lying.seeksHonoured = 1;
  Bench bench(std::move(lying));
  bench.Send({'A', 0, 2}, 200);
  EXPECT_EQ(bench.Send({'g', 0, 1, 'F'}, 200).at(0).bytes, Bytes{0x12});
  bench.Send({'A', 0, 3}, 200);
  EXPECT_EQ(bench.Send({'g', 0, 1, 'F'}, 200).at(0).bytes, Bytes{0x10});
}

TEST(FakeDevice, LateRepliesOfOneKindCountOnlyThatKind) {
  FakeDevice device(1, Bytes(4, 0xFF));
  device.lateEvery = 2;
  device.lateEveryMs = 400;
  device.lateCommand = 'B';
  Bench bench(std::move(device));
  std::vector<std::int64_t> delays;
  for (const Bytes &request : {Block('B', {0}), Bytes{'Q'}, Block('B', {0}), Block('B', {0})})
    delays.push_back(bench.Send(request, 1000).at(0).atMs - 1000);
  EXPECT_EQ(delays, (std::vector<std::int64_t>{0, 0, 400, 0}));
}

}  // namespace
}  // namespace pelk_test
