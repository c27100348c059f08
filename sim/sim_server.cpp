#include "sim_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "flash_file.h"
#include "udp_endpoint.h"

namespace pelk::sim {

namespace {

constexpr std::size_t kReceiveCapacity = 65536;

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct PendingSend {
  std::int64_t due;
  unsigned long order;  // keeps sends due at the same time in their order
  bool fromForeign;
  sockaddr_in to;
  std::vector<unsigned char> bytes;
};

class Server {
 public:
  explicit Server(const SimOptions &o) : options_(o), device_(o.device, MakePlan(o)) {}
  ~Server() {
    if (log_ != nullptr && log_ != stdout) std::fclose(log_);
    if (signalFd_ >= 0) close(signalFd_);
  }

  int Run();

 private:
  static FaultPlan MakePlan(const SimOptions &o) {
    FaultPlan plan(o.seed);
    for (const Fault &f : o.faults) plan.Add(f);
    return plan;
  }
  bool Setup();
  void Receive(UdpEndpoint &socket, Port port);
  void SendDue(std::int64_t now);
  int PollTimeout(std::int64_t now) const;
  bool SaveFlash();
  void Log(const std::string &line);

  const SimOptions &options_;
  Device device_;
  UdpEndpoint app_, boot_, foreign_;
  std::FILE *log_ = nullptr;
  int signalFd_ = -1;
  std::vector<PendingSend> pending_;
  unsigned long sendOrder_ = 0;
};

bool Server::Setup() {
  std::string error;
  if (!options_.flashFile.empty() && access(options_.flashFile.c_str(), F_OK) == 0) {
    std::vector<unsigned char> image;
    if (!ReadHexFile(options_.flashFile, &image, &error)) {
      std::fprintf(stderr, "pelk-sim: %s\n", error.c_str());
      return false;
    }
    if (image.size() > device_.Flash().Size()) {
      std::fprintf(stderr, "pelk-sim: %s holds %zu bytes, more than the flash's %u\n",
                   options_.flashFile.c_str(), image.size(), device_.Flash().Size());
      return false;
    }
    device_.Flash().Restore(image);
  }
  if (!options_.logFile.empty()) {
    log_ = options_.logFile == "-" ? stdout : std::fopen(options_.logFile.c_str(), "w");
    if (log_ == nullptr) {
      std::fprintf(stderr, "pelk-sim: cannot open log %s: %s\n", options_.logFile.c_str(),
                   std::strerror(errno));
      return false;
    }
  }
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  signalFd_ = signalfd(-1, &stopSignals, SFD_CLOEXEC);

  const bool shared = !options_.foreignAddr.empty();
  if (!app_.Bind(options_.bindAddr, options_.appPort, false, &error) ||
      !boot_.Bind(options_.bindAddr, options_.bootPort, shared, &error) ||
      (shared && !foreign_.Bind(options_.foreignAddr, options_.bootPort, true, &error))) {
    std::fprintf(stderr, "pelk-sim: %s\n", error.c_str());
    return false;
  }
  if (signalFd_ < 0) {
    std::fprintf(stderr, "pelk-sim: signalfd: %s\n", std::strerror(errno));
    return false;
  }
  return true;
}

void Server::Log(const std::string &line) {
  if (log_ == nullptr) return;
  std::fprintf(log_, "%s\n", line.c_str());
  std::fflush(log_);  // tests read the log while we run
}

bool Server::SaveFlash() {
  if (options_.saveFile.empty()) return true;
  std::string error;
  if (WriteHexFile(options_.saveFile, device_.Flash().Bytes(), &error)) return true;
  std::fprintf(stderr, "pelk-sim: %s\n", error.c_str());
  return false;
}

void Server::Receive(UdpEndpoint &socket, Port port) {
  static unsigned char buf[kReceiveCapacity];
  sockaddr_in from{};
  const long len = socket.Receive(buf, sizeof buf, &from);
  if (len < 0) return;
  const std::int64_t now = NowMs();
  const Response r = device_.Handle(port, buf, static_cast<std::size_t>(len), now);
  Log(r.logLine);
  for (const Outgoing &o : r.sends)
    pending_.push_back({now + o.delayMs, sendOrder_++, o.fromForeign, from, o.bytes});
  SendDue(now);
  // Reply first: saving a full flash can take longer than a flasher's poll.
  if (r.saveFlash) SaveFlash();
}

void Server::SendDue(std::int64_t now) {
  std::stable_sort(pending_.begin(), pending_.end(), [](const PendingSend &a, const PendingSend &b) {
    return a.due != b.due ? a.due < b.due : a.order < b.order;
  });
  std::size_t sent = 0;
  for (; sent < pending_.size() && pending_[sent].due <= now; ++sent) {
    const PendingSend &p = pending_[sent];
    UdpEndpoint &via = p.fromForeign ? foreign_ : boot_;
    if (!via.SendTo(p.to, p.bytes.data(), p.bytes.size()))
      std::fprintf(stderr, "pelk-sim: send of %zu bytes to %s failed: %s\n", p.bytes.size(),
                   AddressText(p.to).c_str(), std::strerror(errno));
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(sent));
}

int Server::PollTimeout(std::int64_t now) const {
  if (pending_.empty()) return -1;
  return static_cast<int>(std::max<std::int64_t>(0, pending_.front().due - now));
}

int Server::Run() {
  if (!Setup()) return 1;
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

  for (;;) {
    pollfd fds[3] = {{signalFd_, POLLIN, 0}, {app_.Fd(), POLLIN, 0}, {boot_.Fd(), POLLIN, 0}};
    const int n = poll(fds, 3, PollTimeout(NowMs()));
    if (n < 0 && errno != EINTR) {
      std::fprintf(stderr, "pelk-sim: poll: %s\n", std::strerror(errno));
      break;
    }
    if (n > 0 && (fds[0].revents & POLLIN) != 0) break;
    if (n > 0 && (fds[1].revents & POLLIN) != 0) Receive(app_, Port::Application);
    if (n > 0 && (fds[2].revents & POLLIN) != 0) Receive(boot_, Port::Bootloader);
    SendDue(NowMs());
  }
  return SaveFlash() ? 0 : 1;
}

}  // namespace

int RunServer(const SimOptions &options) {
  Server server(options);
  return server.Run();
}

}  // namespace pelk::sim
