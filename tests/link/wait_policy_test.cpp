#include <gtest/gtest.h>

#include <memory>

#include "fake_link_platform.h"
#include "pelk/bootloader_link.h"

using pelktest::Datagram;
using pelktest::FakeClock;
using pelktest::ScriptedSocket;

namespace {

constexpr std::uint32_t kDevice = 0x0200A8C0;   // network order of some address
constexpr std::uint32_t kForeign = 0x0300A8C0;

struct Harness {
  FakeClock clock;
  ScriptedSocket *socket = nullptr;
  std::unique_ptr<pelk::BootloaderLink> link;
  int marks = 0;
  int eventRuns = 0;

  explicit Harness(bool console) {
    auto owned = std::make_unique<ScriptedSocket>(clock);
    socket = owned.get();
    pelk::WaitPolicy policy = console ? pelk::ConsoleWaitPolicy([this] { ++marks; })
                                      : pelk::WindowedWaitPolicy([this] { ++eventRuns; });
    link = std::make_unique<pelk::BootloaderLink>(policy, pelk::LinkPorts{}, std::move(owned), &clock);
    EXPECT_EQ(link->Open().status, pelk::OpenStatus::Ok);
    link->SetDevice(kDevice);
  }
  // Queues a datagram that arrives `after` ms from now.
  void Arrive(std::int64_t after, std::string bytes, std::uint32_t from = kDevice) {
    socket->inbox.push_back({clock.now + after, from, std::move(bytes)});
  }
};

}  // namespace

TEST(ConsoleWait, MarksFollowTheFailedPollsAsTheUserSeesThem) {
  struct Case {
    const char *name;
    std::int64_t replyAfter;  // -1: never
    int marks;
    std::int64_t lasted;
  };
  // Polls are 50 ms apart: marks fall after the 1st, 11th and 21st failed
  // poll, at 50, 550 and 1050 ms. A reply ends the wait when it arrives.
  const Case cases[] = {
      {"reply already there", 0, 0, 0},
      {"reply within the first poll's pause", 7, 0, 7},
      {"reply at the 5th poll", 190, 1, 190},
      {"reply at the 15th poll", 720, 2, 720},
      {"no reply", -1, 3, 1500},
  };
  for (const Case &c : cases) {
    Harness h(true);
    if (c.replyAfter >= 0) h.Arrive(c.replyAfter, "Y");
    const std::int64_t start = h.clock.now;
    const int result = h.link->WaitForAnswer();
    EXPECT_EQ(h.marks, c.marks) << c.name;
    EXPECT_EQ(h.clock.now - start, c.lasted) << c.name;
    EXPECT_EQ(result, c.replyAfter >= 0 ? 1 : -1) << c.name;
  }
}

TEST(ConsoleWait, ForeignAndEmptyDatagramsNeitherEndNorShortenIt) {
  Harness h(true);
  for (int i = 0; i < 40; ++i) h.Arrive(i * 5, "Y", kForeign);
  h.Arrive(300, "");
  h.Arrive(400, "\x0d\x0d");
  const std::int64_t start = h.clock.now;
  EXPECT_EQ(h.link->WaitForAnswer(), 2);
  EXPECT_EQ(h.clock.now - start, 400);
  EXPECT_EQ(h.marks, 1);
  EXPECT_EQ(h.link->Frame()[0], 0x0D);
  EXPECT_EQ(h.link->Frame()[2], 0);  // nothing of the foreign datagrams is left

  Harness silent(true);
  for (int i = 0; i < 40; ++i) silent.Arrive(i * 37, std::string(8, 'Y'), kForeign);
  const std::int64_t from = silent.clock.now;
  EXPECT_EQ(silent.link->WaitForAnswer(), -1);
  EXPECT_EQ(silent.clock.now - from, 1500);
  EXPECT_EQ(silent.marks, 3);
  EXPECT_EQ(silent.link->Frame()[0], 0);
}

TEST(ConsoleWait, EndsWithTheLastReceivesResult) {
  Harness h(true);
  h.Arrive(1500, "");  // an empty datagram taken by the last poll
  EXPECT_EQ(h.link->WaitForAnswer(), 0);
}

TEST(WindowedWait, ProcessesEventsBetweenPollsAndReturnsZero) {
  Harness h(false);
  const std::int64_t start = h.clock.now;
  EXPECT_EQ(h.link->WaitForAnswer(), 0);
  EXPECT_EQ(h.clock.now - start, 1000);
  EXPECT_EQ(h.eventRuns, 100);

  Harness quick(false);
  quick.Arrive(35, "Y\x01\x02");
  EXPECT_EQ(quick.link->WaitForAnswer(), 3);
  EXPECT_EQ(quick.eventRuns, 4);
  EXPECT_EQ(quick.link->BlockSizeFromReply(), 0x0102u);
}

TEST(BootloaderLinkFrames, RebootThenCommandsAndBlocks) {
  Harness h(true);
  h.link->SendReboot();
  h.link->PauseAfterReboot();
  h.link->SendByte('Q');
  h.link->SendSetAddressToStart();
  std::string image(1000, '\x5A');
  h.link->SendWriteBlock(image.data() + 768, 232);
  h.link->SendReadBlock(0x03FC);
  h.link->SendWriteBlock(image.data(), 1021);  // cannot fit: not sent

  const auto &sent = h.socket->sent;
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].bytes, "X");
  EXPECT_EQ(sent[0].port, 1200);
  EXPECT_EQ(sent[1].at - sent[0].at, 500);
  EXPECT_EQ(sent[1].bytes, "Q");
  EXPECT_EQ(sent[1].port, 3000);
  EXPECT_EQ(sent[2].bytes, std::string("A\0\0", 3));
  EXPECT_EQ(sent[3].bytes, std::string("B\x00\xE8" "F", 4) + std::string(232, '\x5A'));
  EXPECT_EQ(sent[4].bytes, std::string("g\x03\xFC" "F", 4));

  Harness gui(false);
  gui.link->SendReboot();
  gui.link->PauseAfterReboot();
  EXPECT_EQ(gui.eventRuns, 100);

  Harness nowhere(true);
  nowhere.link->SetDevice(0);  // an address that did not resolve
  nowhere.link->SendByte('Q');
  EXPECT_TRUE(nowhere.socket->sent.empty());
}
