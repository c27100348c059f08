/*
 * Builds and removes pairs of network namespaces with the ip tool, and opens sockets inside them.
 * NetnsPair must hold the lock on an index before it clears leftovers and creates anything under
 * that index, and it gives the lock up last. NetnsScope moves the calling thread with setns and
 * back again; OpenUdpSocketIn wraps one around the creation of a socket.
 */
#include "netns_pair.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <vector>

#include "process.h"

namespace pelk::testbed {

namespace {

constexpr const char *kLockDir = "/run/pelk-testbed";
constexpr const char *kNetnsDir = "/run/netns";

// Succeeds only on a normal exit with status 0 within 10 seconds. Pass a null error where a
// failure may be ignored, as the clean-up calls do.
bool RunIp(std::vector<std::string> args, std::string *error) {
  args.insert(args.begin(), "ip");
  Process ip(args);
  ProcessResult r = ip.Run(10000);
  if (r.exited && r.exitStatus == 0) return true;
  if (error != nullptr) {
    std::string cmd;
    for (const std::string &a : args) cmd += a + " ";
    *error = cmd + "failed: " + (r.started ? r.Describe() : ip.Error());
  }
  return false;
}

// Tries unshare in a forked child, so the test process keeps its own network namespace; the exit
// status brings back the answer. _exit keeps the child from running the parent's exit handlers.
bool CanUnshareNetwork() {
  const pid_t pid = fork();
  if (pid == 0) _exit(unshare(CLONE_NEWNET) == 0 ? 0 : 1);
  if (pid < 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Names of the form pelk<pid>h<n> / pelk<pid>d<n> for this n.
std::vector<std::string> NamespacesWithIndex(int n) {
  std::vector<std::string> found;
  DIR *dir = opendir(kNetnsDir);
  if (dir == nullptr) return found;
  // regex_match must cover the whole name: for n = 1, pelk77h1 is found but pelk77h12 is not.
  const std::regex pattern("pelk[0-9]+[hd]" + std::to_string(n));
  while (dirent *e = readdir(dir)) {
    if (std::regex_match(e->d_name, pattern)) found.emplace_back(e->d_name);
  }
  closedir(dir);
  return found;
}

}  // namespace

// Probes once per process and keeps the answer in statics. An empty reason means available, so
// *why is emptied on success.
bool NamespacesAvailable(std::string *why) {
  static int cached = -1;
  static std::string reason;
  if (cached < 0) {
    if (geteuid() != 0) {
      reason = "needs root to create network namespaces";
    } else if (!CanUnshareNetwork()) {
      reason = "this process may not create network namespaces (unshare failed)";
    } else if (std::string err; !RunIp({"netns", "list"}, &err)) {
      reason = "`ip netns` does not work here: " + err;
    }
    cached = reason.empty() ? 1 : 0;
  }
  if (why != nullptr) *why = reason;
  return cached == 1;
}

NetnsPair::NetnsPair(int devices) : devices_(devices) {
  // Returning here leaves lockFd_ at -1, so the destructor finds nothing to remove.
  if (devices < 0 || devices > kMaxDevices) {
    error_ = "a pair holds 0 to " + std::to_string(kMaxDevices) + " device addresses, not " +
             std::to_string(devices);
    return;
  }
  // Create comes first, as it sets the index and namespace name the addresses need. If either step
  // fails, the destructor still removes what was made.
  ok_ = Create() && AddDeviceAddrs();
}

std::vector<std::string> NetnsPair::DeviceAddrs() const {
  std::vector<std::string> addrs;
  for (int i = 0; i < devices_; ++i) addrs.push_back(DeviceAddr(i));
  return addrs;
}

// One `ip -batch` for all of them: 64 separate runs of ip take a while.
bool NetnsPair::AddDeviceAddrs() {
  if (devices_ == 0) return true;
  TempDir dir("pelk-netns");
  std::string batch;
  for (const std::string &addr : DeviceAddrs()) batch += "addr add " + addr + "/24 dev veth-d\n";
  if (!WriteFile(dir.File("addrs"), batch)) {
    error_ = "cannot write the address batch in " + dir.Path();
    return false;
  }
  return RunIp({"-n", deviceNs_, "-batch", dir.File("addrs")}, &error_);
}

NetnsPair::~NetnsPair() { Remove(); }

std::string NetnsPair::Addr(int host) const {
  return "198.18." + std::to_string(n_) + "." + std::to_string(host);
}

bool NetnsPair::Create() {
  // The result is ignored because the directory often exists already; if it can't be made, the
  // open below fails and reports it.
  mkdir(kLockDir, 0755);
  for (int n = 1; n <= 254 && lockFd_ < 0; ++n) {
    const std::string lockPath = std::string(kLockDir) + "/" + std::to_string(n) + ".lock";
    // O_CLOEXEC matters for the lock: an flock lasts while any copy of the descriptor is open, so
    // an executed child that inherited it could keep the index taken.
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      error_ = "cannot open " + lockPath + ": " + std::strerror(errno);
      return false;
    }
    // LOCK_NB skips an index in use instead of waiting for it. The kernel drops the lock when its
    // holder dies, so a crash doesn't block the index.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      lockFd_ = fd;
      n_ = n;
    } else {
      close(fd);
    }
  }
  if (lockFd_ < 0) {
    error_ = "all 254 test bed indexes are in use";
    return false;
  }
  // We hold n's lock, so any namespace still carrying n is a crashed run's.
  for (const std::string &stale : NamespacesWithIndex(n_)) RunIp({"netns", "del", stale}, nullptr);

  const std::string pid = std::to_string(getpid());
  hostNs_ = "pelk" + pid + "h" + std::to_string(n_);
  deviceNs_ = "pelk" + pid + "d" + std::to_string(n_);
  // Order counts: both namespaces must exist before the link, and the link before its addresses.
  // Each veth end is created inside its namespace, so parallel pairs can use the same interface
  // names.
  const std::vector<std::vector<std::string>> steps = {
      {"netns", "add", hostNs_},
      {"netns", "add", deviceNs_},
      {"link", "add", "veth-h", "netns", hostNs_, "type", "veth", "peer", "name", "veth-d", "netns",
       deviceNs_},
      {"-n", hostNs_, "addr", "add", HostAddr() + "/24", "dev", "veth-h"},
      {"-n", deviceNs_, "addr", "add", DeviceAddr() + "/24", "dev", "veth-d"},
      {"-n", deviceNs_, "addr", "add", ForeignAddr() + "/24", "dev", "veth-d"},
      {"-n", hostNs_, "link", "set", "lo", "up"},
      {"-n", deviceNs_, "link", "set", "lo", "up"},
      {"-n", hostNs_, "link", "set", "veth-h", "up"},
      {"-n", deviceNs_, "link", "set", "veth-d", "up"},
  };
  for (const auto &step : steps) {
    if (!RunIp(step, &error_)) return false;
  }
  return true;
}

void NetnsPair::Remove() {
  if (lockFd_ < 0) return;
  for (const std::string *ns : {&hostNs_, &deviceNs_}) {
    struct stat st;
    // An empty name would make stat look at the directory itself and succeed, hence the first
    // test.
    if (!ns->empty() && stat((std::string(kNetnsDir) + "/" + *ns).c_str(), &st) == 0)
      RunIp({"netns", "del", *ns}, nullptr);
  }
  // Closed last: once the lock is free, another process may take this index and delete namespaces
  // that carry it as stale.
  close(lockFd_);
  lockFd_ = -1;
}

NetnsScope::NetnsScope(const std::string &ns) {
  // A network namespace belongs to a thread, so thread-self is opened, not self. This must happen
  // before setns, or there would be no way back.
  savedFd_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int fd = open((std::string(kNetnsDir) + "/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  ok_ = savedFd_ >= 0 && fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
  if (fd >= 0) close(fd);
}

NetnsScope::~NetnsScope() {
  if (savedFd_ < 0) return;
  // setns acts on the calling thread, so the scope has to end on the thread that began it.
  if (ok_) setns(savedFd_, CLONE_NEWNET);
  close(savedFd_);
}

int OpenUdpSocketIn(const std::string &ns, const std::string &addr, std::uint16_t port,
                    int receiveTimeoutMs) {
  NetnsScope scope(ns);
  if (!scope.Ok()) return -1;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Splits milliseconds into seconds and microseconds: 2500 becomes 2 and 500000.
  timeval tv{receiveTimeoutMs / 1000, (receiveTimeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (!addr.empty() && inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1) {
    close(fd);
    return -1;
  }
  if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace pelk::testbed
