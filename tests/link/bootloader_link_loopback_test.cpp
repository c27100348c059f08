// The link over real sockets on 127.0.0.1, with ephemeral ports: a peer
// thread plays the device (and a foreign host on 127.0.0.2).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "peer_socket.h"
#include "pelk/bootloader_link.h"

namespace {

using Peer = pelk::test::PeerSocket;

struct LoopbackLink {
  Peer device{"127.0.0.1"};
  Peer foreign{"127.0.0.2"};
  int marks = 0;
  pelk::BootloaderLink link;

  explicit LoopbackLink(pelk::WaitPolicy policy)
      : link(std::move(policy), pelk::LinkPorts{0, device.Port(), device.Port()}) {
    EXPECT_TRUE(device.Bound() && foreign.Bound());
    EXPECT_EQ(link.Open().status, pelk::OpenStatus::Ok);
    link.SetDevice(pelk::test::LoopbackAddress());
  }
};

// Whether the foreign peer's datagrams really come from 127.0.0.2. Wine
// binds a socket to an interface's address as "any address on that
// interface", so there they come from 127.0.0.1; the foreign sender is then
// proved against flasher-cli.exe by the end-to-end suite instead, and the
// tests here leave its datagrams out.
bool ForeignSenderIsForeign(LoopbackLink &l) {
  l.foreign.SendTo(l.device.Port(), "probe");
  std::uint32_t from = 0;
  l.device.Receive(&from);
  return from != pelk::test::LoopbackAddress();
}

pelk::WaitPolicy Console(int *marks) {
  return pelk::ConsoleWaitPolicy([marks] { ++*marks; });
}

}  // namespace

TEST(LoopbackLink, TakesTheDevicesReplyPastForeignAndEmptyDatagrams) {
  int marks = 0;
  LoopbackLink l(Console(&marks));
  const bool foreign = ForeignSenderIsForeign(l);
  std::thread device([&] {
    EXPECT_EQ(l.device.Receive(), "b");
    if (foreign) l.foreign.SendTo(l.link.LocalPort(), "YYYY");
    l.device.SendTo(l.link.LocalPort(), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    l.device.SendTo(l.link.LocalPort(), "Y\x01\x02");
  });
  l.link.SendByte('b');
  const int n = l.link.WaitForAnswer();
  device.join();
  EXPECT_EQ(n, 3);
  EXPECT_EQ(l.link.BlockSizeFromReply(), 0x0102u);
  EXPECT_EQ(l.link.Frame()[3], 0);
  EXPECT_EQ(marks, 0);
}

TEST(LoopbackLink, CutsALongDatagramToTheFrame) {
  int marks = 0;
  LoopbackLink l(Console(&marks));
  std::string big(1500, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251 + 1);
  std::thread device([&] {
    l.device.Receive();
    l.device.SendTo(l.link.LocalPort(), big);
  });
  l.link.SendReadBlock(1020);
  const int n = l.link.WaitForAnswer();
  device.join();
  ASSERT_EQ(n, 1024);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(l.link.Frame()), 1024), big.substr(0, 1024));
}

TEST(LoopbackLink, WindowedWaitReturnsZeroAfterItsPolls) {
  int events = 0;
  LoopbackLink l(pelk::WindowedWaitPolicy([&] { ++events; }));
  const bool foreignHolds = ForeignSenderIsForeign(l);
  std::thread foreign([&] {
    for (int i = 0; i < 20 && foreignHolds; ++i) {
      l.foreign.SendTo(l.link.LocalPort(), "Y");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  l.link.SendByte('P');
  EXPECT_EQ(l.link.WaitForAnswer(), 0);
  foreign.join();
  EXPECT_EQ(events, 100);
}

TEST(LoopbackLink, SecondLinkOnTheSamePortFailsToOpen) {
  pelk::BootloaderLink first(pelk::ConsoleWaitPolicy({}), pelk::LinkPorts{0, 1, 1});
  ASSERT_EQ(first.Open().status, pelk::OpenStatus::Ok);
  pelk::BootloaderLink second(pelk::ConsoleWaitPolicy({}), pelk::LinkPorts{first.LocalPort(), 1, 1});
  const pelk::OpenResult r = second.Open();
  EXPECT_EQ(r.status, pelk::OpenStatus::BindFailed);
  EXPECT_EQ(r.error, EADDRINUSE);
}
