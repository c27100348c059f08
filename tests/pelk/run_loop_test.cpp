// The event loop against scripted devices on one fake network and a fake
// clock: replies go to the session of their sender, strangers are ignored,
// and one device's failure leaves the others untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "display.h"
#include "fake_device.h"
#include "pelk/ipv4_address.h"
#include "run_loop.h"

namespace pelk::app {
namespace {

using Bytes = std::vector<unsigned char>;

std::uint32_t Addr(const char *text) {
  std::uint32_t addr = 0;
  EXPECT_TRUE(ParseDottedQuad(text, &addr));
  return addr;
}

// One socket and one clock for many FakeDevices; time moves only while the
// loop waits.
class FakeNetwork : public UdpSocket, public Clock {
 public:
  void Attach(std::uint32_t addr, pelk_test::FakeDevice *device) { devices_[addr] = device; }
  // A stranger that sends `bytes` every periodMs from addr.
  void Chatter(std::uint32_t addr, Bytes bytes, int periodMs) {
    for (std::int64_t at = 0; at < 60000; at += periodMs) queue_.push_back({at, addr, bytes});
  }

  OpenResult Open(std::uint16_t) override { return {OpenStatus::Ok, 0}; }
  std::uint16_t LocalPort() const override { return 3000; }
  void SendTo(std::uint32_t addr, std::uint16_t port, const void *data, std::size_t len) override {
    const auto device = devices_.find(addr);
    if (device == devices_.end()) return;
    const auto *bytes = static_cast<const unsigned char *>(data);
    std::vector<pelk_test::Delivery> replies;
    device->second->Receive(port, Bytes(bytes, bytes + len), sent_[addr]++, now_, &replies);
    for (const pelk_test::Delivery &reply : replies) queue_.push_back({reply.atMs, addr, reply.bytes});
  }
  long Receive(void *buf, std::size_t capacity, std::uint32_t *from) override {
    const auto due = Earliest();
    if (due == queue_.end() || due->atMs > now_) return -1;
    const std::size_t n = std::min(capacity, due->bytes.size());
    if (n > 0) std::memcpy(buf, due->bytes.data(), n);
    *from = due->from;
    queue_.erase(due);
    return static_cast<long>(n);
  }
  bool WaitReadable(int timeoutMs) override {
    const auto next = Earliest();
    const std::int64_t until = now_ + timeoutMs;
    now_ = next != queue_.end() && next->atMs < until ? std::max(now_, next->atMs) : until;
    return next != queue_.end() && next->atMs <= now_;
  }
  void Close() override {}

  std::int64_t NowMs() override { return now_; }
  void SleepMs(int ms) override { now_ += ms; }

 private:
  struct Queued {
    std::int64_t atMs;
    std::uint32_t from;
    Bytes bytes;
  };
  std::vector<Queued>::iterator Earliest() {
    return std::min_element(queue_.begin(), queue_.end(),
                            [](const Queued &a, const Queued &b) { return a.atMs < b.atMs; });
  }

  std::int64_t now_ = 0;
  std::vector<Queued> queue_;
  std::map<std::uint32_t, pelk_test::FakeDevice *> devices_;
  std::map<std::uint32_t, std::size_t> sent_;
};

class Finishes : public Display {
 public:
  void Event(const DeviceStatus &device, const SessionEvent &event) override {
    if (event.kind == SessionEvent::Kind::Finished) finished.push_back(device.address);
  }
  void Finish(const std::vector<DeviceStatus> &) override { ++finishes; }
  std::vector<std::string> finished;
  int finishes = 0;
};

Bytes Image(std::size_t n) {
  Bytes image(n);
  for (std::size_t i = 0; i < n; ++i) image[i] = static_cast<unsigned char>(i * 7 + 3);
  return image;
}

SessionConfig FlashConfig(const Bytes &image) {
  SessionConfig config;
  config.job = SessionJob::Flash;
  config.image = image;
  return config;
}

BackupResult Saved(const Device &device, const std::vector<unsigned char> &) {
  BackupResult result;
  result.ok = true;
  result.fileName = "fw-" + device.address + ".back";
  return result;
}

TEST(RunLoop, RepliesGoToTheirSendersSessionAndStrangersAreIgnored) {
  const Bytes image = Image(1000);
  FakeNetwork network;
  pelk_test::FakeDevice a(256, Bytes(0x1000, 0xFF));
  pelk_test::FakeDevice silent(256, Bytes(0x1000, 0xFF));
  silent.bootMs = -1;  // its boot-loader never answers
  a.faults[5].replyLost = true;
  network.Attach(Addr("10.0.0.1"), &a);
  network.Attach(Addr("10.0.0.2"), &silent);
  // A stranger keeps sending what would pass for the boot-loader's answers.
  network.Chatter(Addr("10.0.0.9"), {'Y'}, 7);
  network.Chatter(Addr("10.0.0.9"), {'\r'}, 11);

  Finishes display;
  RunLoop loop(network, network, display, Saved);
  loop.AddDevice({"10.0.0.1", Addr("10.0.0.1")}, FlashConfig(image));
  loop.AddDevice({"10.0.0.2", Addr("10.0.0.2")}, FlashConfig(image));
  EXPECT_FALSE(loop.Run());

  const std::vector<DeviceStatus> &statuses = loop.Statuses();
  EXPECT_EQ(statuses[0].outcome, SessionOutcome::Succeeded) << statuses[0].error;
  EXPECT_EQ(statuses[0].bytes, image.size());
  EXPECT_EQ(statuses[0].backup, "fw-10.0.0.1.back");
  EXPECT_TRUE(std::equal(image.begin(), image.end(), a.Flash().begin()));
  EXPECT_EQ(statuses[1].outcome, SessionOutcome::Failed);
  EXPECT_EQ(statuses[1].step, SessionStep::Reboot);
  EXPECT_FALSE(statuses[1].error.empty());
  // The working device was done long before the silent one gave up.
  EXPECT_LT(statuses[0].seconds * 4, statuses[1].seconds);
  EXPECT_EQ(display.finished, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(display.finishes, 1);
}

TEST(RunLoop, ADeviceWhoseBackupFailsIsNeverErasedAndTheOthersGoOn) {
  const Bytes image = Image(600);
  Bytes old(0x1000, 0xFF);
  std::fill(old.begin(), old.begin() + 300, 0x42);
  FakeNetwork network;
  pelk_test::FakeDevice a(256, old);
  pelk_test::FakeDevice b(256, old);
  network.Attach(Addr("10.0.0.1"), &a);
  network.Attach(Addr("10.0.0.2"), &b);
  std::vector<Bytes> saved;
  const auto saver = [&saved](const Device &device, const std::vector<unsigned char> &data) {
    saved.push_back(data);
    BackupResult result;
    result.ok = device.address != "10.0.0.1";
    result.fileName = "fw-" + device.address + ".back";
    result.error = result.ok ? 0 : 28;  // the disk is full
    return result;
  };

  Finishes display;
  RunLoop loop(network, network, display, saver);
  loop.AddDevice({"10.0.0.1", Addr("10.0.0.1")}, FlashConfig(image));
  loop.AddDevice({"10.0.0.2", Addr("10.0.0.2")}, FlashConfig(image));
  EXPECT_FALSE(loop.Run());

  const std::vector<DeviceStatus> &statuses = loop.Statuses();
  EXPECT_EQ(statuses[0].outcome, SessionOutcome::Failed);
  EXPECT_EQ(statuses[0].step, SessionStep::Backup);
  EXPECT_NE(statuses[0].error.find("fw-10.0.0.1.back"), std::string::npos) << statuses[0].error;
  EXPECT_TRUE(statuses[0].backup.empty());
  EXPECT_EQ(a.Erases(), 0u);
  EXPECT_EQ(a.Flash(), old);
  EXPECT_EQ(statuses[1].outcome, SessionOutcome::Succeeded) << statuses[1].error;
  EXPECT_TRUE(std::equal(image.begin(), image.end(), b.Flash().begin()));
  ASSERT_EQ(saved.size(), 2u);
  for (const Bytes &backup : saved) {
    ASSERT_GE(backup.size(), 300u);
    EXPECT_TRUE(std::equal(backup.begin(), backup.end(), old.begin()));
  }
}

}  // namespace
}  // namespace pelk::app
