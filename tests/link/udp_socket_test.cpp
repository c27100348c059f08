// The system socket's batch receive on 127.0.0.1: the queued datagrams in
// their order, each cut to its place as Receive cuts it, and no more places
// filled than given.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "peer_socket.h"
#include "pelk/udp_socket.h"

// Four datagrams go to three places, so more than one ReceiveMany is needed to empty the queue.
TEST(SystemUdpSocket, ReceiveManyTakesTheQueueInOrderEachCutToItsPlace) {
  const std::unique_ptr<pelk::UdpSocket> socket = pelk::MakeSystemUdpSocket();
  // Port 0 asks the system for a free port, and LocalPort then tells the peer where to send.
  ASSERT_EQ(socket->Open(0).status, pelk::OpenStatus::Ok);
  pelk::test::PeerSocket peer("127.0.0.1");
  ASSERT_TRUE(peer.Bound());
  const std::vector<std::string> sent = {"one", std::string(100, 'b'), "three", "four"};
  for (const std::string &s : sent) peer.SendTo(socket->LocalPort(), s);

  constexpr std::size_t kCapacity = 16;
  std::vector<std::vector<unsigned char>> buffers(3, std::vector<unsigned char>(kCapacity));
  std::vector<pelk::ReceivedDatagram> places(3);
  // The length starts at -1, so a place counted as taken but never filled in the first round fails
  // the ASSERT_GE below.
  for (std::size_t i = 0; i < places.size(); ++i) places[i] = {buffers[i].data(), kCapacity, -1, {}};
  std::vector<std::string> got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The deadline turns a lost datagram into a failed comparison after about 5 s instead of an
  // endless loop.
  while (got.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
    socket->WaitReadable(100);
    const std::size_t taken = socket->ReceiveMany(places.data(), places.size());
    ASSERT_LE(taken, places.size());
    for (std::size_t i = 0; i < taken; ++i) {
      EXPECT_EQ(places[i].from.addr, pelk::test::LoopbackAddress());
      EXPECT_EQ(places[i].from.port, peer.Port());
      ASSERT_GE(places[i].length, 0);
      // The next round writes into the same buffers, so the bytes are copied out here. The
      // 100-byte datagram gives a length of 16.
      got.emplace_back(reinterpret_cast<const char *>(places[i].buf), static_cast<std::size_t>(places[i].length));
    }
  }
  EXPECT_EQ(got, (std::vector<std::string>{"one", std::string(kCapacity, 'b'), "three", "four"}));
  EXPECT_EQ(socket->ReceiveMany(places.data(), places.size()), 0u) << "nothing left";
}
