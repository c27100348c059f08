// The event loop against scripted devices on one fake network and a fake
// clock: replies go to the session of their sender from the boot-loader's
// port, strangers are ignored and cannot starve the timers, and one device's
// failure leaves the others untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "display.h"
#include "fake_device.h"
#include "pelk/ipv4_address.h"
#include "pelk/protocol.h"
#include "presence.h"
#include "run_loop.h"

namespace pelk::app {
namespace {

using Bytes = std::vector<unsigned char>;

// A mistyped address in a test shows up as a failure here and yields 0 if the parser left the
// number alone.
std::uint32_t Addr(const char *text) {
  std::uint32_t addr = 0;
  EXPECT_TRUE(ParseDottedQuad(text, &addr));
  return addr;
}

// One socket and one clock for many FakeDevices; time moves only while the
// loop waits, and while it receives when receivesPerMs is set.
class FakeNetwork : public UdpSocket, public Clock {
 public:
  // Only the pointer is kept, so the device has to live as long as the network is in use.
  void Attach(std::uint32_t addr, pelk_test::FakeDevice *device) { devices_[addr] = device; }
  // Someone at addr:port that sends `bytes` every periodMs.
  void Chatter(std::uint32_t addr, Bytes bytes, int periodMs, std::uint16_t port = kBootloaderPort) {
    // Everything is queued in advance and ends at 60000 ms of fake time; a period of 7 ms makes
    // 8572 datagrams.
    for (std::int64_t at = 0; at < 60000; at += periodMs) queue_.push_back({at, addr, port, bytes});
  }
  // n datagrams from addr, all there at atMs.
  void Flood(std::uint32_t addr, std::size_t n, std::int64_t atMs) {
    for (std::size_t i = 0; i < n; ++i) queue_.push_back({atMs, addr, kBootloaderPort, {'Y'}});
  }
  // Every receive of this many datagrams costs a millisecond (0: free).
  int receivesPerMs = 0;
  struct Sent {
    std::int64_t atMs;
    std::uint32_t to;
    Bytes bytes;
  };
  std::vector<Sent> sent;
  // The first byte of a datagram counts as its command. The port isn't recorded, so sends to
  // different ports of one address are mixed here.
  std::vector<std::int64_t> SendTimes(std::uint32_t to, unsigned char command) const {
    std::vector<std::int64_t> times;
    for (const Sent &s : sent) {
      if (s.to == to && s.bytes.at(0) == command) times.push_back(s.atMs);
    }
    return times;
  }

  OpenResult Open(std::uint16_t) override { return {OpenStatus::Ok, 0}; }
  std::uint16_t LocalPort() const override { return kLocalPort; }
  void SendTo(std::uint32_t addr, std::uint16_t port, const void *data, std::size_t len) override {
    const auto *bytes = static_cast<const unsigned char *>(data);
    // Recorded before the device is looked up, so sends to an address with no device attached are
    // listed too.
    sent.push_back({now_, addr, Bytes(bytes, bytes + len)});
    const auto device = devices_.find(addr);
    if (device == devices_.end()) return;
    std::vector<pelk_test::Delivery> replies;
    // The third argument is this datagram's number among those sent to the device, counted from 0
    // for each address.
    device->second->Receive(port, Bytes(bytes, bytes + len), sent_[addr]++, now_, &replies);
    // Replies come from the boot-loader's port whichever port was addressed, and each stays hidden
    // until its own time.
    for (const pelk_test::Delivery &reply : replies) queue_.push_back({reply.atMs, addr, kBootloaderPort, reply.bytes});
  }
  long Receive(void *buf, std::size_t capacity, Sender *from) override {
    const auto due = Earliest();
    // A datagram that is queued for later isn't there yet: the caller gets -1, as from an empty
    // socket.
    if (due == queue_.end() || due->atMs > now_) return -1;
    // As with UDP, what exceeds the buffer is cut off and lost. An empty datagram returns 0, which
    // differs from the -1 for nothing to read.
    const std::size_t n = std::min(capacity, due->bytes.size());
    if (n > 0) std::memcpy(buf, due->bytes.data(), n);
    *from = {due->from, due->port};
    // Erased last, because the copy and the sender are read through this iterator.
    queue_.erase(due);
    // With receivesPerMs at 10, the 10th, 20th and every further tenth receive move the clock on
    // by 1 ms.
    if (receivesPerMs > 0 && ++received_ % receivesPerMs == 0) ++now_;
    return static_cast<long>(n);
  }
  bool WaitReadable(int timeoutMs) override {
    const auto next = Earliest();
    const std::int64_t until = now_ + timeoutMs;
    // Jumps straight to the next event. At 100 with a timeout of 50, a datagram due at 120 moves
    // the clock to 120 and returns true; one due at 200 moves it to 150 and returns false. The max
    // keeps time from running backwards when a datagram is already overdue.
    now_ = next != queue_.end() && next->atMs < until ? std::max(now_, next->atMs) : until;
    return next != queue_.end() && next->atMs <= now_;
  }
  void Close() override {}

  std::int64_t NowMs() override { return now_; }
  // Moves the same clock that stamps sends and releases replies, so a sleep anywhere makes queued
  // datagrams due.
  void SleepMs(int ms) override { now_ += ms; }

 private:
  struct Queued {
    std::int64_t atMs;
    std::uint32_t from;
    std::uint16_t port;
    Bytes bytes;
  };
  // Among equal times min_element returns the first, so datagrams due together arrive in the order
  // they were queued. An empty queue gives end(), which both callers check.
  std::vector<Queued>::iterator Earliest() {
    return std::min_element(queue_.begin(), queue_.end(),
                            [](const Queued &a, const Queued &b) { return a.atMs < b.atMs; });
  }

  std::int64_t now_ = 0;
  long received_ = 0;
  std::vector<Queued> queue_;
  std::map<std::uint32_t, pelk_test::FakeDevice *> devices_;
  std::map<std::uint32_t, std::size_t> sent_;
};

// Records the addresses in the order their sessions finish, whether they succeeded or failed, and
// counts the calls that close the whole run.
class Finishes : public Display {
 public:
  void Event(const DeviceStatus &device, const SessionEvent &event) override {
    if (event.kind == SessionEvent::Kind::Finished) finished.push_back(device.address);
  }
  void Finish(const std::vector<DeviceStatus> &) override { ++finishes; }
  std::vector<std::string> finished;
  int finishes = 0;
};

// Gives 3, 10, 17 and so on. As 7 is odd, the values repeat only after 256 bytes, so data
// misplaced by less than that doesn't match.
Bytes Image(std::size_t n) {
  Bytes image(n);
  for (std::size_t i = 0; i < n; ++i) image[i] = static_cast<unsigned char>(i * 7 + 3);
  return image;
}

// 300 bytes of an old program, then erased flash.
Bytes OldFlash() {
  // The old program's 0x42 bytes stand out from erased 0xFF, so tests can tell whether the flash
  // was left alone and how much a backup must hold.
  Bytes flash(0x1000, 0xFF);
  std::fill(flash.begin(), flash.begin() + 300, 0x42);
  return flash;
}

SessionConfig FlashConfig(const Bytes &image) {
  SessionConfig config;
  config.job = SessionJob::Flash;
  config.image = image;
  return config;
}

// A saver that reports success without touching the disk, for tests where the backup's content
// doesn't matter.
BackupResult Saved(const Device &device, const std::vector<unsigned char> &) {
  BackupResult result;
  result.ok = true;
  result.fileName = "fw-" + device.dottedQuad + ".back";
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
  // The fake is both socket and clock, so waiting for a datagram and reading the time agree.
  RunLoop loop(network, network, display, Saved);
  loop.AddDevice({"10.0.0.1", Addr("10.0.0.1")}, FlashConfig(image));
  loop.AddDevice({"10.0.0.2", Addr("10.0.0.2")}, FlashConfig(image));
  // One failed device is enough to make the whole run report false.
  EXPECT_FALSE(loop.Run());

  const std::vector<DeviceStatus> &statuses = loop.Statuses();
  EXPECT_EQ(statuses[0].outcome, SessionOutcome::Succeeded) << statuses[0].error;
  EXPECT_EQ(statuses[0].bytes, image.size());
  EXPECT_EQ(statuses[0].backup, "fw-10.0.0.1.back");
  // Compares only the length of the image; the flash beyond it isn't looked at.
  EXPECT_TRUE(std::equal(image.begin(), image.end(), a.Flash().begin()));
  EXPECT_EQ(statuses[1].outcome, SessionOutcome::Failed);
  // A failed session keeps the step it failed in, which is what the displays report.
  EXPECT_EQ(statuses[1].step, SessionStep::Reboot);
  EXPECT_FALSE(statuses[1].error.empty());
  // The working device was done long before the silent one gave up.
  EXPECT_LT(statuses[0].seconds * 4, statuses[1].seconds);
  EXPECT_EQ(display.finished, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(display.finishes, 1);
}

TEST(RunLoop, ADeviceWhoseBackupFailsIsNeverErasedAndTheOthersGoOn) {
  for (const bool aside : {false, true}) {
    SCOPED_TRACE(aside ? "saved aside" : "saved on the loop's thread");
    const Bytes image = Image(600);
    const Bytes old = OldFlash();
    FakeNetwork network;
    pelk_test::FakeDevice a(256, old);
    pelk_test::FakeDevice b(256, old);
    network.Attach(Addr("10.0.0.1"), &a);
    network.Attach(Addr("10.0.0.2"), &b);
    std::vector<Bytes> saved;
    const auto saver = [&saved](const Device &device, const std::vector<unsigned char> &data) {
      saved.push_back(data);
      BackupResult result;
      result.ok = device.dottedQuad != "10.0.0.1";
      result.fileName = "fw-" + device.dottedQuad + ".back";
      result.error = result.ok ? 0 : 28;  // the disk is full
      return result;
    };

    Finishes display;
    RunLoop loop(network, network, display, saver);
    if (aside) loop.SaveBackupsAside();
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
}

// Saved aside, a backup that takes long holds up no other device: the
// other is flashed while it is saved, and its own device is erased only
// after it.
TEST(RunLoop, ABackupSavedAsideHoldsUpNoOtherDevice) {
  const Bytes image = Image(600);
  FakeNetwork network;
  pelk_test::FakeDevice a(256, OldFlash());
  pelk_test::FakeDevice b(256, OldFlash());
  network.Attach(Addr("10.0.0.1"), &a);
  network.Attach(Addr("10.0.0.2"), &b);
  // The first device's save ends only once the other device is done.
  class ReleasesOnFinish : public Finishes {
   public:
    void Event(const DeviceStatus &device, const SessionEvent &event) override {
      Finishes::Event(device, event);
      if (event.kind == SessionEvent::Kind::Finished && device.address == "10.0.0.2") done.set_value();
    }
    std::promise<void> done;
  } display;
  std::shared_future<void> otherDone = display.done.get_future().share();
  std::size_t erasesWhenSaved = 99;
  const auto saver = [&](const Device &device, const std::vector<unsigned char> &data) {
    if (device.dottedQuad == "10.0.0.1") {
      if (otherDone.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return BackupResult{};
      erasesWhenSaved = a.Erases();
    }
    return Saved(device, data);
  };

  RunLoop loop(network, network, display, saver);
  loop.SaveBackupsAside();
  loop.AddDevice({"10.0.0.1", Addr("10.0.0.1")}, FlashConfig(image));
  loop.AddDevice({"10.0.0.2", Addr("10.0.0.2")}, FlashConfig(image));
  EXPECT_TRUE(loop.Run());

  const std::vector<DeviceStatus> &statuses = loop.Statuses();
  for (const DeviceStatus &status : statuses) {
    EXPECT_EQ(status.outcome, SessionOutcome::Succeeded) << status.address << ": " << status.error;
    EXPECT_EQ(status.timeouts, 0u) << status.address;
  }
  EXPECT_EQ(statuses[0].backup, "fw-10.0.0.1.back");
  EXPECT_EQ(display.finished, (std::vector<std::string>{"10.0.0.2", "10.0.0.1"}));
  EXPECT_EQ(erasesWhenSaved, 0u);
  EXPECT_EQ(a.Erases(), 1u);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), a.Flash().begin()));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), b.Flash().begin()));
}

// What a device that never answers is sent, and when, with a stranger's
// flood of `flood` datagrams there from the start; taking in ten costs a
// millisecond.
struct Requests {
  // Runs parallel to commands: entry i of both describes the same datagram.
  std::vector<std::int64_t> times;
  std::string commands;
};
Requests SilentDeviceRequests(std::size_t flood) {
  FakeNetwork network;
  // Set for the quiet run too, so that the two runs differ in nothing but the flood.
  network.receivesPerMs = 10;
  pelk_test::FakeDevice silent(256, Bytes(0x1000, 0xFF));
  silent.bootMs = -1;
  network.Attach(Addr("10.0.0.1"), &silent);
  network.Flood(Addr("10.0.0.9"), flood, 0);
  Finishes display;
  RunLoop loop(network, network, display, Saved);
  loop.AddDevice({"10.0.0.1", Addr("10.0.0.1")}, FlashConfig(Image(100)));
  // Failure is expected, since the device never answers; the run ends once the session has given
  // up.
  EXPECT_FALSE(loop.Run());
  Requests requests;
  for (const FakeNetwork::Sent &sent : network.sent) {
    requests.times.push_back(sent.atMs);
    requests.commands += static_cast<char>(sent.bytes.at(0));
  }
  return requests;
}

TEST(RunLoop, AFloodFromAStrangerDoesNotHoldBackADueTimer) {
  const Requests quiet = SilentDeviceRequests(0);
  // Two seconds' worth of datagrams, while the first 'Q' is due at 500 ms.
  const Requests flooded = SilentDeviceRequests(20000);
  // Fixes what index 1 means below: 'X' goes out first, so times[1] is when the first 'Q' was
  // sent.
  ASSERT_EQ(quiet.commands.substr(0, 2), "XQ");
  EXPECT_EQ(flooded.commands, quiet.commands);
  ASSERT_GE(flooded.times.size(), 2u);
  EXPECT_GE(flooded.times[1], quiet.times[1]);
  // Draining the whole flood first would take 20000 / 10 = 2000 ms and send the 'Q' about 1500 ms
  // late. The 10 ms allowed here are worth 100 datagrams.
  EXPECT_LE(flooded.times[1], quiet.times[1] + 10);
}

TEST(RunLoop, OnlyTheBootloaderPortSpeaksForADevice) {
  struct Case {
    std::uint16_t port;
    bool heard;
  };
  // The address is the device's own in all three cases, so the source port alone decides whether
  // the answer counts.
  for (const Case &c : {Case{kBootloaderPort, true}, Case{kRebootPort, false}, Case{3001, false}}) {
    FakeNetwork network;
    pelk_test::FakeDevice silent(256, Bytes(0x1000, 0xFF));
    silent.bootMs = -1;
    network.Attach(Addr("10.0.0.1"), &silent);
    // What would pass for the boot-loader's answer to 'Q', from the device's
    // own address.
    network.Chatter(Addr("10.0.0.1"), {'Y'}, 7, c.port);
    Finishes display;
    RunLoop loop(network, network, display, Saved);
    loop.AddDevice({"10.0.0.1", Addr("10.0.0.1")}, FlashConfig(Image(100)));
    EXPECT_FALSE(loop.Run());
    // A 'P' goes out only once a 'Y' has been accepted, so its presence shows whether the loop
    // listened to that port.
    EXPECT_EQ(network.SendTimes(Addr("10.0.0.1"), 'P').empty(), !c.heard) << c.port;
    // In the heard case the session gets past the reboot and fails somewhere later, so only the
    // ignored ports have a fixed step to check.
    if (!c.heard) {
      EXPECT_EQ(loop.Statuses()[0].step, SessionStep::Reboot) << c.port;
    }
  }
}

TEST(RunLoop, TheWaitAfterASlowBackupStartsWhenTheSaveEnds) {
  const Bytes image = Image(600);
  FakeNetwork network;
  pelk_test::FakeDevice device(256, OldFlash());
  network.Attach(Addr("10.0.0.1"), &device);
  std::int64_t savedAt = -1;
  const auto slowSaver = [&network, &savedAt](const Device &saved, const std::vector<unsigned char> &data) {
    // The loop is inside the saver call while the clock jumps, just as a blocking write would hold
    // it up.
    network.SleepMs(30000);  // a disk far slower than any of the session's waits
    savedAt = network.NowMs();
    return Saved(saved, data);
  };

  Finishes display;
  RunLoop loop(network, network, display, slowSaver);
  loop.AddDevice({"10.0.0.1", Addr("10.0.0.1")}, FlashConfig(image));
  EXPECT_TRUE(loop.Run());

  const DeviceStatus &status = loop.Statuses()[0];
  EXPECT_EQ(status.outcome, SessionOutcome::Succeeded) << status.error;
  // A wait counted from before the save would be long over when the saver returns; it would expire
  // at once and show up here as a timeout or a resend.
  EXPECT_EQ(status.timeouts, 0u);
  EXPECT_EQ(status.retransmissions, 0u);
  const std::vector<std::int64_t> erases = network.SendTimes(Addr("10.0.0.1"), 'e');
  // One erase request, sent no earlier than the end of the save: the flash isn't touched before
  // the backup is complete, and the request isn't repeated.
  ASSERT_EQ(erases.size(), 1u);
  EXPECT_GE(erases[0], savedAt);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), device.Flash().begin()));
}

// ICMP echo of a scripted device: answered while its application runs,
// unless the application never starts.
class FakeEcho : public station::PresenceProber {
 public:
  FakeEcho(const pelk_test::FakeDevice &device, std::uint32_t addr, bool starts)
      : device_(device), addr_(addr), starts_(starts) {}
  station::PresenceMethod Method() const override { return station::PresenceMethod::IcmpEcho; }
  bool Probe() override {
    pending_ = pending_ || (starts_ && device_.InApplication());
    return true;
  }
  NativeSocket Handle() const override { return kNoSocket; }
  bool TakeAnswer(station::PresenceAnswer *answer) override {
    if (!pending_) return false;
    pending_ = false;
    *answer = station::PresenceAnswer{};
    answer->method = station::PresenceMethod::IcmpEcho;
    answer->from = addr_;
    return true;
  }

 private:
  const pelk_test::FakeDevice &device_;
  std::uint32_t addr_;
  bool starts_;
  bool pending_ = false;
};

// --skip-current with the boot check: a device holding the image is only
// read and restarted, one that differs is flashed from its boot-loader
// without a second reboot, and each must then start its application.
TEST(RunLoop, SkipCurrentLeavesADeviceHoldingTheImageUnerasedAndChecksEveryBoot) {
  const Bytes image = Image(700);
  Bytes holding(0x1000, 0xFF);
  std::copy(image.begin(), image.end(), holding.begin());
  Bytes differing = holding;
  differing[600] ^= 0x10;  // one byte in the third block
  FakeNetwork network;
  pelk_test::FakeDevice current(256, holding);
  pelk_test::FakeDevice stale(256, differing);
  pelk_test::FakeDevice hung(256, holding);  // holds the image, but its application never answers
  const std::map<std::uint32_t, std::pair<pelk_test::FakeDevice *, bool>> devices{
      {Addr("10.0.0.1"), {&current, true}}, {Addr("10.0.0.2"), {&stale, true}}, {Addr("10.0.0.3"), {&hung, false}}};
  for (const auto &device : devices) network.Attach(device.first, device.second.first);

  Finishes display;
  RunLoop loop(network, network, display, Saved);
  BootPlan boot;
  boot.enabled = true;
  boot.check.timeLimitMs = 3000;
  std::vector<std::int64_t> bootStarts;
  loop.SetFlashPlan(true, boot,
                    [&](std::uint32_t addr, const BootPlan &, BootProbes *probes, std::string *) {
                      const auto &device = devices.at(addr);
                      probes->echo = std::make_unique<FakeEcho>(*device.first, addr, device.second);
                      bootStarts.push_back(network.NowMs());
                      return true;
                    });
  loop.AddDevice({"10.0.0.1", Addr("10.0.0.1")}, FlashConfig(image));
  loop.AddDevice({"10.0.0.2", Addr("10.0.0.2")}, FlashConfig(image));
  loop.AddDevice({"10.0.0.3", Addr("10.0.0.3")}, FlashConfig(image));
  EXPECT_FALSE(loop.Run());

  const std::vector<DeviceStatus> &statuses = loop.Statuses();
  EXPECT_EQ(statuses[0].outcome, SessionOutcome::Succeeded) << statuses[0].error;
  EXPECT_TRUE(statuses[0].current);
  EXPECT_FALSE(statuses[0].changed);
  EXPECT_EQ(StepText(statuses[0]), std::string("done"));
  EXPECT_EQ(statuses[0].bytes, image.size());
  EXPECT_TRUE(statuses[0].backup.empty());  // nothing erased, nothing to back up
  EXPECT_EQ(current.Erases(), 0u);
  EXPECT_TRUE(current.InApplication());

  EXPECT_EQ(statuses[1].outcome, SessionOutcome::Succeeded) << statuses[1].error;
  EXPECT_FALSE(statuses[1].current);
  EXPECT_TRUE(statuses[1].changed);
  EXPECT_EQ(stale.Erases(), 1u);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), stale.Flash().begin()));
  EXPECT_EQ(network.SendTimes(Addr("10.0.0.2"), 'X').size(), 1u);  // the check's reboot only
  EXPECT_EQ(network.SendTimes(Addr("10.0.0.2"), 'E').size(), 1u);  // the flash's restart only

  EXPECT_EQ(statuses[2].outcome, SessionOutcome::Failed);
  EXPECT_TRUE(statuses[2].current);
  EXPECT_FALSE(statuses[2].changed);
  EXPECT_EQ(StepText(statuses[2]), std::string("boot"));
  EXPECT_NE(statuses[2].error.find("ICMP echo within 3000 ms"), std::string::npos) << statuses[2].error;
  EXPECT_EQ(hung.Erases(), 0u);

  EXPECT_EQ(bootStarts.size(), 3u);
  EXPECT_EQ(display.finished.size(), 3u);  // one end each, after its boot check
}

TEST(BootStage, TheRunningVersionMustHoldTheExpectedText) {
  EXPECT_EQ(VersionProblem(std::string("PELK 1.2"), std::nullopt), "");
  EXPECT_EQ(VersionProblem(std::nullopt, std::nullopt), "");
  EXPECT_EQ(VersionProblem(std::string("PELK ctl 1.2.0"), std::string("1.2")), "");
  EXPECT_EQ(VersionProblem(std::string("PELK 1.1"), std::string("1.2")),
            "the application runs \"PELK 1.1\", not \"1.2\"");
  EXPECT_EQ(VersionProblem(std::nullopt, std::string("1.2")), "the application's sysDescr was not read");
}

}  // namespace
}  // namespace pelk::app
