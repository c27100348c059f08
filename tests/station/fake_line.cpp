/*
 * Simulates network traffic by queueing answers with the time they fall due. A send or probe works
 * out the unit's answer at once and puts it, stamped with a later time, in the Inbox of that
 * socket or prober. Wait then moves the clock to the earliest due answer or the timeout, and
 * Receive or TakeAnswer hands over what is due. Each Inbox is registered with the line for its
 * owner's lifetime, so the line must outlive the sockets and probers it opened.
 */
#include "fake_line.h"

#include <algorithm>

#include "pelk/ipv4_address.h"
#include "pelk/protocol.h"

namespace pelk::station::fake {

// Picks the earliest item, not the front one, since a later send can be answered sooner. With
// items due at 12 and 5 and nowMs 6, it takes the second and leaves the first. Items due at the
// same time leave in the order they were queued.
bool FakeLine::Inbox::Take(std::int64_t nowMs, Item *item) {
  auto due = std::min_element(items.begin(), items.end(),
                              [](const Item &a, const Item &b) { return a.atMs < b.atMs; });
  if (due == items.end() || due->atMs > nowMs) return false;
  *item = std::move(*due);
  items.erase(due);
  return true;
}

// A UDP socket on a fixture's interface: what it sends reaches the unit's
// device; the device's answers come back after the trip.
class FakeSocket : public UdpSocket {
 public:
  FakeSocket(FakeLine &line, std::string interfaceName, std::uint16_t port)
      : line_(line), interface_(std::move(interfaceName)), port_(port) {
    line_.inboxes_.insert(&inbox_);
  }
  // The line holds a bare pointer to the inbox, which Wait would follow after the socket is gone.
  ~FakeSocket() override { line_.inboxes_.erase(&inbox_); }

  OpenResult Open(std::uint16_t) override { return {OpenStatus::Ok, 0}; }
  std::uint16_t LocalPort() const override { return port_; }
  // The device handles the datagram during this call, but with its arrival time as the clock. Sent
  // at 100 with a one-way delay of 1, it arrives at 101; an answer delayed by 20 falls due at 122.
  // Answers already queued still come in if the unit is removed meanwhile.
  void SendTo(std::uint32_t addr, std::uint16_t port, const void *data, std::size_t len) override {
    FakeLine::Fixture *fixture = line_.FixtureOn(interface_);
    // Lost without an error, as UDP is: the sender notices only that no answer comes.
    if (!fixture || !fixture->unit || fixture->addr != addr) return;
    const sim::Port to = port == kRebootPort ? sim::Port::Application
                         : port == 161       ? sim::Port::Snmp
                                             : sim::Port::Bootloader;
    const std::int64_t arrives = line_.now + line_.oneWayMs;
    const sim::Response response =
        fixture->unit->Handle(to, static_cast<const unsigned char *>(data), len, arrives);
    for (const sim::Outgoing &out : response.sends) {
      if (out.fromForeign) continue;
      FakeLine::Inbox::Item item;
      item.atMs = arrives + out.delayMs + line_.oneWayMs;
      item.from = {addr, port};
      item.bytes = out.bytes;
      inbox_.items.push_back(std::move(item));
    }
  }
  long Receive(void *buf, std::size_t capacity, Sender *from) override {
    FakeLine::Inbox::Item item;
    if (!inbox_.Take(line_.now, &item)) return -1;
    // A datagram longer than the buffer is cut and its rest lost, because Take has already removed
    // it.
    const std::size_t n = std::min(capacity, item.bytes.size());
    std::copy_n(item.bytes.begin(), n, static_cast<unsigned char *>(buf));
    *from = item.from;
    return static_cast<long>(n);
  }
  // Returns at once and leaves the clock alone; only Wait moves time.
  bool WaitReadable(int) override { return false; }
  void Close() override {}

 private:
  FakeLine &line_;
  std::string interface_;
  std::uint16_t port_;
  FakeLine::Inbox inbox_;
};

// ARP answers from a unit in the fixture; ICMP echo from a unit whose
// application runs; 'Y' to 'Q' from one in its boot-loader.
class FakeProber : public PresenceProber {
 public:
  FakeProber(FakeLine &line, PresenceTarget target, PresenceMethod method)
      : line_(line), target_(std::move(target)), method_(method) {
    line_.inboxes_.insert(&inbox_);
  }
  ~FakeProber() override { line_.inboxes_.erase(&inbox_); }

  PresenceMethod Method() const override { return method_; }
  bool Probe() override {
    FakeLine::Fixture *fixture = line_.FixtureOn(target_.interfaceName);
    // True means the probe went out, not that someone answered; an absent unit shows only as
    // silence in TakeAnswer.
    if (!fixture || !fixture->unit || fixture->addr != target_.addr) return true;
    const std::int64_t arrives = line_.now + line_.oneWayMs;
    // The state is judged at arrival, not at sending. ARP passes both state checks, so a unit
    // answers it whatever it is running.
    if (method_ == PresenceMethod::IcmpEcho &&
        fixture->unit->StateAt(arrives) != sim::Device::State::Application) {
      return true;
    }
    if (method_ == PresenceMethod::BootloaderQuery &&
        fixture->unit->StateAt(arrives) != sim::Device::State::Bootloader) {
      return true;
    }
    FakeLine::Inbox::Item item;
    item.atMs = arrives + line_.oneWayMs;
    item.answer.method = method_;
    item.answer.from = target_.addr;
    if (method_ == PresenceMethod::Arp) {
      item.answer.hasMac = true;
      for (std::size_t i = 0; i < item.answer.mac.size(); ++i) {
        // Each byte is two hex digits and a separator, so byte i starts at 3 * i: in
        // 02:00:00:00:00:0a, byte 5 is read from position 15 and gives 10.
        item.answer.mac[i] = static_cast<std::uint8_t>(std::stoul(fixture->mac.substr(3 * i, 2), nullptr, 16));
      }
    }
    inbox_.items.push_back(std::move(item));
    return true;
  }
  NativeSocket Handle() const override { return kNoSocket; }
  bool TakeAnswer(PresenceAnswer *answer) override {
    FakeLine::Inbox::Item item;
    if (!inbox_.Take(line_.now, &item)) return false;
    *answer = item.answer;
    return true;
  }

 private:
  FakeLine &line_;
  PresenceTarget target_;
  PresenceMethod method_;
  FakeLine::Inbox inbox_;
};

namespace {

// A command that ended at once, having written its own command line.
class EndedCommand : public RunningCommand {
 public:
  explicit EndedCommand(std::string command) : command_(std::move(command)) {}
  bool Ended(int *exitCode) override {
    *exitCode = 0;
    return true;
  }
  void Kill() override {}
  CommandOutput Output() override { return {"ran: " + command_ + "\n", false}; }

 private:
  std::string command_;
};

}  // namespace

FakeLine::FakeLine() = default;
FakeLine::~FakeLine() = default;

void FakeLine::AddFixture(const std::string &interfaceName, const std::string &address) {
  std::uint32_t addr = 0;
  ParseDottedQuad(address.c_str(), &addr);
  // Adding a known interface again changes its address and keeps its unit.
  fixtures_[interfaceName].addr = addr;
}

void FakeLine::Insert(const std::string &interfaceName, const std::string &mac, const sim::DeviceConfig &config,
                      const std::vector<unsigned char> &flash) {
  // Throws for an interface that AddFixture has not added. A unit already in the fixture is
  // replaced.
  Fixture &fixture = fixtures_.at(interfaceName);
  fixture.mac = mac;
  fixture.unit = std::make_unique<sim::Device>(config, sim::FaultPlan());
  if (!flash.empty()) fixture.unit->Flash().Restore(flash);
}

// Only the device goes; the fixture keeps its address, so another unit can be inserted later.
void FakeLine::Remove(const std::string &interfaceName) { fixtures_.at(interfaceName).unit.reset(); }

// Null for an empty fixture. The pointer is good only until the next Insert or Remove on that
// fixture.
sim::Device *FakeLine::UnitIn(const std::string &interfaceName) { return fixtures_.at(interfaceName).unit.get(); }

FakeLine::Fixture *FakeLine::FixtureOn(const std::string &interfaceName) {
  auto found = fixtures_.find(interfaceName);
  return found == fixtures_.end() ? nullptr : &found->second;
}

void FakeLine::Wait(const std::vector<NativeSocket> &, int timeoutMs) {
  // A negative timeout counts as zero, so the clock cannot run backwards.
  std::int64_t until = now + std::max(timeoutMs, 0);
  for (const Inbox *inbox : inboxes_) {
    // At 100 with a timeout of 50 and answers due at 122 and 130, the clock stops at 122. An
    // overdue answer counts as due now, so time stands still until its owner takes it.
    for (const Inbox::Item &item : inbox->items) until = std::min(until, std::max(item.atMs, now));
  }
  now = until;
}

std::unique_ptr<UdpSocket> FakeLine::OpenUdp(const std::string &interfaceName, std::uint16_t localPort,
                                             OpenResult *result) {
  *result = {OpenStatus::Ok, 0};
  // Sockets opened with port 0 all report 40000; they don't mix up answers, since each has its own
  // inbox.
  return std::make_unique<FakeSocket>(*this, interfaceName, localPort == 0 ? 40000 : localPort);
}

std::unique_ptr<PresenceProber> FakeLine::OpenPresence(const PresenceTarget &target, std::string *) {
  return std::make_unique<FakeProber>(*this, target, PresenceMethod::Arp);
}

std::unique_ptr<PresenceProber> FakeLine::OpenArp(const PresenceTarget &target, std::string *) {
  return std::make_unique<FakeProber>(*this, target, PresenceMethod::Arp);
}

std::unique_ptr<PresenceProber> FakeLine::OpenEcho(const PresenceTarget &target, std::string *) {
  return std::make_unique<FakeProber>(*this, target, PresenceMethod::IcmpEcho);
}

std::unique_ptr<PresenceProber> FakeLine::OpenQuery(const PresenceTarget &target, std::string *) {
  return std::make_unique<FakeProber>(*this, target, PresenceMethod::BootloaderQuery);
}

std::unique_ptr<RunningCommand> FakeLine::StartPower(const std::string &command, std::string *) {
  // Only noted, not run: the units in the fixtures are left as they are.
  powerCommands.push_back(command);
  return std::make_unique<EndedCommand>(command);
}

}  // namespace pelk::station::fake
