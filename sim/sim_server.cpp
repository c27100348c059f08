/*
 * Runs the simulated devices in one thread around poll(). A datagram goes from its socket through
 * Receive to Deliver, which lets the device answer, logs the request and queues the replies and
 * any copies to deliver again, with the time they are due. SendDue and DeliverDueCopies empty
 * those two queues, which the devices share, and PollTimeout wakes the loop for the next entry.
 * Setup has to succeed before the loop starts; a stop signal ends the loop, after which the flash
 * and the added delays are written.
 */
#include "sim_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "flash_file.h"
#include "ping_switch.h"
#include "udp_endpoint.h"

namespace pelk::sim {

namespace {

// More than the 65507 bytes a UDP datagram over IPv4 can carry, so a request is not cut short.
constexpr std::size_t kReceiveCapacity = 65536;

// The steady clock, so that setting the system's time does not move replies already queued. Its
// values mean something only against each other.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A request log, perhaps shared by several devices.
struct LogFile {
  std::FILE *file = nullptr;
  bool shared = false;  // lines start with the device's address
};

// One simulated device with its sockets and files.
struct Slot {
  explicit Slot(const DeviceSetup &s)
      : setup(s), device(s.device, MakePlan(s)) {}
  // The plan is seeded per device, so one device's faults do not depend on the requests another
  // one gets.
  static FaultPlan MakePlan(const DeviceSetup &s) {
    FaultPlan plan(s.seed);
    for (const Fault &f : s.faults) plan.Add(f);
    return plan;
  }

  UdpEndpoint &Endpoint(Port port) {
    return port == Port::Application ? app : port == Port::Bootloader ? boot : snmp;
  }

  DeviceSetup setup;
  Device device;
  UdpEndpoint app, boot, snmp;  // snmp bound only for a device with an SNMP agent
  // Points into Server::logs_; a std::map leaves its entries in place when others are added, so it
  // stays valid.
  LogFile *log = nullptr;
};

// A copy of a request that the way delivers again later (dup-request).
struct PendingCopy {
  std::int64_t due;
  Slot *slot;
  Port port;
  sockaddr_in from;
  // An own copy of the data, since Receive reuses its buffer for the next datagram.
  std::vector<unsigned char> bytes;
};

struct PendingSend {
  std::int64_t due;
  unsigned long order;  // keeps sends due at the same time in their order
  // A slot's endpoint or foreign_; both live as long as the server, so the pointer outlasts the
  // queue.
  UdpEndpoint *via;
  sockaddr_in to;
  std::vector<unsigned char> bytes;
};

class Server {
 public:
  explicit Server(const SimOptions &o) : options_(o) {
    // Slots are held by pointer because their sockets cannot be copied and the queues keep
    // addresses into them.
    for (const DeviceSetup &d : o.devices) slots_.push_back(std::make_unique<Slot>(d));
  }
  // Closes logs through the map, not through the slots: devices that share a log hold the same
  // FILE, which may be closed once only. stdout is left open.
  ~Server() {
    for (auto &entry : logs_) {
      if (entry.second.file != nullptr && entry.second.file != stdout) std::fclose(entry.second.file);
    }
    if (signalFd_ >= 0) close(signalFd_);
  }

  int Run();

 private:
  bool Setup();
  bool LoadFlash(Slot &slot);
  bool OpenLog(Slot &slot);
  void Receive(Slot &slot, Port port);
  // Hands a request (or a copy of one) to the device and times what it sends.
  void Deliver(Slot &slot, Port port, const sockaddr_in &from, const unsigned char *data,
               std::size_t len, bool copy);
  void DeliverDueCopies(std::int64_t now);
  void SendDue(std::int64_t now);
  int PollTimeout(std::int64_t now) const;
  void FollowState(std::int64_t now);
  bool SaveFlash(Slot &slot);
  bool WriteDelays(Slot &slot);
  void Log(const Slot &slot, const std::string &line);

  // A reference, so the options must outlive the server.
  const SimOptions &options_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::map<std::string, LogFile> logs_;
  UdpEndpoint foreign_;
  int signalFd_ = -1;
  std::vector<PendingSend> pending_;
  std::vector<PendingCopy> copies_;  // in the order they are due
  unsigned long sendOrder_ = 0;
  PingSwitch ping_;
};

bool Server::LoadFlash(Slot &slot) {
  const std::string &path = slot.setup.flashFile;
  // A file that does not exist yet is no error: the device starts with the flash it was built
  // with.
  if (path.empty() || access(path.c_str(), F_OK) != 0) return true;
  std::string error;
  std::vector<unsigned char> image;
  if (!ReadHexFile(path, &image, &error)) {
    std::fprintf(stderr, "pelk-sim: %s\n", error.c_str());
    return false;
  }
  NorFlash &flash = slot.device.Flash();
  if (image.size() > flash.Size()) {
    std::fprintf(stderr, "pelk-sim: %s holds %zu bytes, more than the flash's %u\n", path.c_str(),
                 image.size(), flash.Size());
    return false;
  }
  flash.Restore(image);
  return true;
}

// Devices naming the same path share one FILE; opening it again with "w" would empty it. With two
// devices on one path, the first opens it and the second only sets shared. Setup opens the logs
// before any request is read, so the first device's lines carry the address from the start, too.
bool Server::OpenLog(Slot &slot) {
  const std::string &path = slot.setup.logFile;
  if (path.empty()) return true;
  // Has to be asked before logs_[path], which creates the entry.
  const bool known = logs_.count(path) != 0;
  LogFile &log = logs_[path];
  slot.log = &log;
  if (known) {
    log.shared = true;
    return true;
  }
  log.file = path == "-" ? stdout : std::fopen(path.c_str(), "w");
  if (log.file != nullptr) return true;
  std::fprintf(stderr, "pelk-sim: cannot open log %s: %s\n", path.c_str(), std::strerror(errno));
  return false;
}

bool Server::Setup() {
  // Files come before sockets, so a bad flash image stops the start before any port is bound.
  for (auto &slot : slots_) {
    if (!LoadFlash(*slot) || !OpenLog(*slot)) return false;
  }
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  // Blocked signals no longer kill the process but wait to be seen through signalfd. Without this
  // SIGTERM would end it before the flash is saved. One that comes during the setup stays pending
  // and ends the loop at its first poll.
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  signalFd_ = signalfd(-1, &stopSignals, SFD_CLOEXEC);

  std::string error;
  // With a foreign address, the boot-loader port is bound there as well as on the device's own
  // address, so both sides ask for sharing.
  const bool shared = !options_.foreignAddr.empty();
  for (auto &slot : slots_) {
    if (!slot->app.Bind(slot->setup.addr, options_.appPort, false, &error) ||
        !slot->boot.Bind(slot->setup.addr, options_.bootPort, shared, &error) ||
        (slot->setup.device.HasSnmpAgent() &&
         !slot->snmp.Bind(slot->setup.addr, options_.snmpPort, false, &error))) {
      std::fprintf(stderr, "pelk-sim: %s\n", error.c_str());
      return false;
    }
  }
  if (shared && !foreign_.Bind(options_.foreignAddr, options_.bootPort, true, &error)) {
    std::fprintf(stderr, "pelk-sim: %s\n", error.c_str());
    return false;
  }
  if (signalFd_ < 0) {
    std::fprintf(stderr, "pelk-sim: signalfd: %s\n", std::strerror(errno));
    return false;
  }
  return true;
}

void Server::Log(const Slot &slot, const std::string &line) {
  if (slot.log == nullptr) return;
  // Written as it stands (no format to parse: one line per request).
  if (slot.log->shared) {
    std::fwrite(slot.setup.addr.data(), 1, slot.setup.addr.size(), slot.log->file);
    std::fputc(' ', slot.log->file);
  }
  std::fwrite(line.data(), 1, line.size(), slot.log->file);
  std::fputc('\n', slot.log->file);
  std::fflush(slot.log->file);  // tests read the log while we run
}

bool Server::SaveFlash(Slot &slot) {
  if (slot.setup.saveFile.empty()) return true;
  std::string error;
  if (WriteHexFile(slot.setup.saveFile, slot.device.Flash().Bytes(), &error)) return true;
  std::fprintf(stderr, "pelk-sim: %s\n", error.c_str());
  return false;
}

void Server::Receive(Slot &slot, Port port) {
  static unsigned char buf[kReceiveCapacity];
  sockaddr_in from{};
  const long len = slot.Endpoint(port).Receive(buf, sizeof buf, &from);
  // Below zero there was nothing to read after all; an empty datagram has length 0 and still goes
  // to the device.
  if (len < 0) return;
  Deliver(slot, port, from, buf, static_cast<std::size_t>(len), false);
}

void Server::Deliver(Slot &slot, Port port, const sockaddr_in &from, const unsigned char *data,
                     std::size_t len, bool copy) {
  // One time for the whole request, so the delays of its replies and copies count from the same
  // moment.
  const std::int64_t now = NowMs();
  const Response r = copy ? slot.device.HandleCopy(port, data, len, now)
                          : slot.device.Handle(port, data, len, now);
  FollowState(now);  // before the reply: who has it may ping at once
  // The line is flushed before any reply leaves, so a client that has its answer finds the request
  // in the log.
  Log(slot, r.logLine);
  // Replies leave from the port asked (the boot-loader's or the agent's).
  UdpEndpoint &own = slot.Endpoint(port == Port::Snmp ? Port::Snmp : Port::Bootloader);
  for (const Outgoing &o : r.sends)
    pending_.push_back({now + o.delayMs, sendOrder_++, o.fromForeign ? &foreign_ : &own, from, o.bytes});
  for (int delayMs : r.requestCopies) {
    const PendingCopy c{now + delayMs, &slot, port, from, std::vector<unsigned char>(data, data + len)};
    // upper_bound puts a copy behind those due at the same time. With copies due at 100, 120 and
    // 120, a new one for 120 goes last and one for 110 goes second.
    copies_.insert(std::upper_bound(copies_.begin(), copies_.end(), c,
                                    [](const PendingCopy &a, const PendingCopy &b) { return a.due < b.due; }),
                   c);
  }
  SendDue(now);
  // Reply first: saving a full flash can take longer than a flasher's poll.
  if (r.saveFlash) SaveFlash(slot);
  // A copy due at once arrives right behind its request.
  DeliverDueCopies(now);
}

// Deliver calls this again for copies due by then, so the two recurse; a copy is off the queue
// before it is delivered, hence not delivered twice.
void Server::DeliverDueCopies(std::int64_t now) {
  while (!copies_.empty() && copies_.front().due <= now) {
    // Taken by value: the erase, and the inserts Deliver may make, would leave a reference
    // dangling.
    const PendingCopy c = copies_.front();
    copies_.erase(copies_.begin());
    Deliver(*c.slot, c.port, c.from, c.bytes.data(), c.bytes.size(), true);
  }
}

void Server::SendDue(std::int64_t now) {
  // Sorting here also serves PollTimeout, which takes the front as the earliest. Run therefore
  // calls SendDue last before it polls again.
  std::stable_sort(pending_.begin(), pending_.end(), [](const PendingSend &a, const PendingSend &b) {
    return a.due != b.due ? a.due < b.due : a.order < b.order;
  });
  std::size_t sent = 0;
  for (; sent < pending_.size() && pending_[sent].due <= now; ++sent) {
    const PendingSend &p = pending_[sent];
    // A failed send is reported and still counted as sent, so it is dropped and not tried again.
    if (!p.via->SendTo(p.to, p.bytes.data(), p.bytes.size()))
      std::fprintf(stderr, "pelk-sim: send of %zu bytes to %s failed: %s\n", p.bytes.size(),
                   AddressText(p.to).c_str(), std::strerror(errno));
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(sent));
}

bool Server::WriteDelays(Slot &slot) {
  if (slot.setup.delaysFile.empty()) return true;
  const AddedDelay added = slot.device.AddedDelayAt(NowMs());
  std::FILE *out = std::fopen(slot.setup.delaysFile.c_str(), "w");
  bool ok =
      out != nullptr &&
      std::fprintf(out, "commits=%u commit_ms=%lld held_replies=%u reply_ms=%lld total_ms=%lld\n",
                   added.commits, static_cast<long long>(added.commitMs), added.heldReplies,
                   static_cast<long long>(added.replyMs), static_cast<long long>(added.TotalMs())) > 0;
  // fclose writes out what is buffered, so a full disk may show only here. It stands before ok so
  // that the file is closed even when fprintf failed.
  if (out != nullptr) ok = std::fclose(out) == 0 && ok;
  if (!ok) std::fprintf(stderr, "pelk-sim: cannot write %s\n", slot.setup.delaysFile.c_str());
  return ok;
}

// Until the next send is due or, when ping follows it, the device's state
// changes by itself.
int Server::PollTimeout(std::int64_t now) const {
  std::optional<std::int64_t> wake;
  if (!pending_.empty()) wake = pending_.front().due;
  if (!copies_.empty() && (!wake || copies_.front().due < *wake)) wake = copies_.front().due;
  if (options_.pingFollowsState) {
    const std::optional<std::int64_t> change = slots_.front()->device.NextStateChangeAt();
    if (change && (!wake || *change < *wake)) wake = change;
  }
  // Nothing is planned: poll waits without limit for a datagram or a stop signal.
  if (!wake) return -1;
  // A wake time of 1250 at 1200 gives 50 ms; one already past gives 0, since a negative timeout
  // would wait forever. The upper limit keeps the value within poll's int.
  return static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(0, *wake - now), INT_MAX));
}

void Server::FollowState(std::int64_t now) {
  if (options_.pingFollowsState)
    ping_.Set(slots_.front()->device.StateAt(now) == Device::State::Application);
}

int Server::Run() {
  if (!Setup()) return 1;
  // Ping is set before readiness is announced, so whoever waits for that sees the right state at
  // once.
  FollowState(NowMs());
  // Written only when the sockets are bound: a request sent from now on waits in its socket until
  // the loop reads it.
  if (!options_.readyFile.empty()) {
    std::FILE *ready = std::fopen(options_.readyFile.c_str(), "w");
    if (ready == nullptr) {
      std::fprintf(stderr, "pelk-sim: cannot create %s\n", options_.readyFile.c_str());
      return 1;
    }
    std::fclose(ready);
  }
  std::printf("ready\n");
  std::fflush(stdout);

  // fds[0] the stop signals, then each device's sockets; ports[i] is what
  // fds[1 + i] is.
  std::vector<pollfd> fds = {{signalFd_, POLLIN, 0}};
  std::vector<std::pair<Slot *, Port>> ports;
  for (const auto &slot : slots_) {
    for (Port port : {Port::Application, Port::Bootloader, Port::Snmp}) {
      // The SNMP socket of a device without an agent was not bound. Leaving it out of both lists
      // keeps their indexes in step.
      if (slot->Endpoint(port).Fd() < 0) continue;
      fds.push_back({slot->Endpoint(port).Fd(), POLLIN, 0});
      ports.emplace_back(slot.get(), port);
    }
  }
  for (;;) {
    for (pollfd &p : fds) p.revents = 0;
    const int n = poll(fds.data(), fds.size(), PollTimeout(NowMs()));
    // An interrupted poll counts as a wake-up without datagrams; the due work below still runs.
    if (n < 0 && errno != EINTR) {
      std::fprintf(stderr, "pelk-sim: poll: %s\n", std::strerror(errno));
      break;
    }
    // Looked at before the sockets, so on a stop the waiting requests and the replies not yet due
    // are dropped.
    if (n > 0 && (fds[0].revents & POLLIN) != 0) break;
    // Reads one datagram per ready socket and turn, so a busy device cannot hold up the others. If
    // more are waiting, the next poll returns at once.
    for (std::size_t i = 0; n > 0 && i < ports.size(); ++i) {
      if ((fds[1 + i].revents & POLLIN) != 0) Receive(*ports[i].first, ports[i].second);
    }
    DeliverDueCopies(NowMs());
    SendDue(NowMs());
    FollowState(NowMs());
  }
  bool saved = true;
  // saved stands last in the chain, so one device's failure does not keep the following ones from
  // being saved.
  for (auto &slot : slots_) saved = SaveFlash(*slot) && WriteDelays(*slot) && saved;
  return saved ? 0 : 1;
}

}  // namespace

int RunServer(const SimOptions &options) {
  Server server(options);
  return server.Run();
}

}  // namespace pelk::sim
