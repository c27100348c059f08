/*
 * Checks how long the link waits for an answer, what it does meanwhile, and how its frames look on
 * the wire. Each test builds a Harness whose fake clock and scripted socket replace time and
 * network, so durations can be compared exactly. Incoming datagrams are queued with their arrival
 * time before the wait starts; outgoing ones are read back from the socket's sent list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fake_link_platform.h"
#include "pelk/bootloader_link.h"

using pelktest::Datagram;
using pelktest::FakeClock;
using pelktest::ScriptedSocket;

namespace {

constexpr std::uint32_t kDevice = 0x0200A8C0;   // network order of some address
// Differs from kDevice in one byte; datagrams from here must not count as answers.
constexpr std::uint32_t kForeign = 0x0300A8C0;

// The link owns the socket, and the raw pointer only lets tests reach it. The clock is declared
// before the link, so it outlives it. The policies capture this, so a Harness must stay where it
// was built.
struct Harness {
  FakeClock clock;
  ScriptedSocket *socket = nullptr;
  std::unique_ptr<pelk::BootloaderLink> link;
  int marks = 0;
  int eventRuns = 0;

  explicit Harness(bool console) {
    auto owned = std::make_unique<ScriptedSocket>(clock);
    socket = owned.get();
    // Console waits count in marks, windowed waits in eventRuns; the other counter stays 0.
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

// The block length a frame announces, high byte first.
unsigned AnnouncedLength(const std::string &frame) {
  // The casts matter for bytes above 127: 0xE8 must count as 232, not as a negative char.
  return static_cast<unsigned char>(frame.at(1)) * 256u + static_cast<unsigned char>(frame.at(2));
}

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
    // The result is the answer's length, here 1, or -1 when time runs out. In the silent case 30
    // polls of 50 ms make up the 1500 ms.
    const int result = h.link->WaitForAnswer();
    EXPECT_EQ(h.marks, c.marks) << c.name;
    EXPECT_EQ(h.clock.now - start, c.lasted) << c.name;
    EXPECT_EQ(result, c.replyAfter >= 0 ? 1 : -1) << c.name;
  }
}

TEST(ConsoleWait, ForeignAndEmptyDatagramsNeitherEndNorShortenIt) {
  Harness h(true);
  // Foreign datagrams come every 5 ms up to 195, then an empty one from the device at 300. Only
  // the two bytes at 400 end the wait, after the mark at 50 and before the one due at 550.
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
  // The last of these arrives at 39 * 37 = 1443 ms, so foreign traffic covers nearly the whole
  // wait and must not stretch it.
  for (int i = 0; i < 40; ++i) silent.Arrive(i * 37, std::string(8, 'Y'), kForeign);
  const std::int64_t from = silent.clock.now;
  EXPECT_EQ(silent.link->WaitForAnswer(), -1);
  EXPECT_EQ(silent.clock.now - from, 1500);
  EXPECT_EQ(silent.marks, 3);
  EXPECT_EQ(silent.link->Frame()[0], 0);
}

// Silence to the end gives -1, but an empty datagram at the last poll gives its own length, 0.
TEST(ConsoleWait, EndsWithTheLastReceivesResult) {
  Harness h(true);
  h.Arrive(1500, "");  // an empty datagram taken by the last poll
  EXPECT_EQ(h.link->WaitForAnswer(), 0);
}

// Here silence gives 0, not -1. The 100 event runs in 1000 ms make a step of 10 ms, so an answer
// at 35 ms falls in the fourth step.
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
  // The two bytes after the 'Y' are the block size, high byte first: 0x01, 0x02 is 258.
  EXPECT_EQ(quick.link->BlockSizeFromReply(), 0x0102u);
}

TEST(BootloaderLinkFrames, RebootToItsPortThenCommandsAfterThePause) {
  Harness h(true);
  h.link->SendReboot();
  h.link->PauseAfterReboot();
  h.link->SendByte('Q');
  const auto &sent = h.socket->sent;
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bytes, "X");
  EXPECT_EQ(sent[0].port, 1200);
  // The pause shows only as the gap between the two send times on the fake clock.
  EXPECT_EQ(sent[1].at - sent[0].at, 500);
  EXPECT_EQ(sent[1].bytes, "Q");
  EXPECT_EQ(sent[1].port, 3000);

  Harness gui(false);
  gui.link->SendReboot();
  gui.link->PauseAfterReboot();
  EXPECT_EQ(gui.eventRuns, 100);

  Harness nowhere(true);
  // With device address 0 nothing may be sent at all.
  nowhere.link->SetDevice(0);  // an address that did not resolve
  nowhere.link->SendByte('Q');
  EXPECT_TRUE(nowhere.socket->sent.empty());
}

TEST(BootloaderLinkFrames, BlocksAtTheEdgesOfTheFrame) {
  Harness h(true);
  // 1020 bytes of data and the 4-byte header make a full frame of 1024.
  std::string image(1020, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + 1);

  // 1000 bytes in blocks of 256: the last one is short.
  for (unsigned offset = 0; offset < 1000; offset += 256) {
    // The last offset is 768, which leaves 1000 - 768 = 232 bytes.
    h.link->SendWriteBlock(image.data() + offset, std::min(256u, 1000 - offset));
  }
  std::vector<unsigned> lengths;
  std::string carried;
  for (const auto &frame : h.socket->sent) {
    ASSERT_GE(frame.bytes.size(), 4u);
    EXPECT_EQ(AnnouncedLength(frame.bytes), frame.bytes.size() - 4);
    lengths.push_back(AnnouncedLength(frame.bytes));
    carried += frame.bytes.substr(4);
  }
  EXPECT_EQ(lengths, (std::vector<unsigned>{256, 256, 256, 232}));
  // 232 is 0x00E8. The explicit length 2 is needed because the first byte is zero and would end a
  // C string.
  EXPECT_EQ(h.socket->sent.back().bytes.substr(1, 2), std::string("\x00\xE8", 2));
  EXPECT_EQ(carried, image.substr(0, 1000));

  // The largest block fills the frame; one more byte cannot go.
  h.socket->sent.clear();
  h.link->SendWriteBlock(image.data(), 1020);
  h.link->SendWriteBlock(image.data(), 1021);
  h.link->SendReadBlock(1020);
  // Three calls but two frames: the write of 1021 bytes is dropped whole, not shortened.
  ASSERT_EQ(h.socket->sent.size(), 2u);
  EXPECT_EQ(h.socket->sent[0].bytes.size(), 1024u);
  EXPECT_EQ(h.socket->sent[0].bytes.substr(4), image);
  // A read request is the header alone; its length field names the bytes wanted, not bytes
  // carried.
  EXPECT_EQ(h.socket->sent[1].bytes.size(), 4u);
  EXPECT_EQ(AnnouncedLength(h.socket->sent[1].bytes), 1020u);
}
