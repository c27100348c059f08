// A scripted device-side peer for the diagnostics tests, run inside the
// device namespace:
//   pelk-diag-peer snmp ADDRESS SCRIPT [REQUEST_LOG]
//     answers the k-th datagram on ADDRESS:161 by line k of SCRIPT:
//     "<delay ms> <hex bytes>" sends those bytes, "<delay ms> echo" sends the
//     request back, "<delay ms> -" stays silent. Past the last line: silent.
//     Each request is appended to REQUEST_LOG as a line of hex.
//   pelk-diag-peer icmp foreign|unreachable
//     turns the namespace's kernel echo off and answers every echo request
//     with an echo reply carrying another cookie or a destination-unreachable
//     message.
// Prints "ready" once its socket is open.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct ScriptLine {
  int delayMs = 0;
  enum { Bytes, Echo, Silent } kind = Silent;
  std::vector<std::uint8_t> bytes;
};

std::vector<ScriptLine> ReadScript(const char *path) {
  std::vector<ScriptLine> lines;
  std::ifstream in(path);
  std::string text;
  while (std::getline(in, text)) {
    std::istringstream words(text);
    ScriptLine line;
    std::string word;
    words >> line.delayMs >> word;
    if (word == "echo") {
      line.kind = ScriptLine::Echo;
    } else if (word != "-") {
      line.kind = ScriptLine::Bytes;
      for (; !word.empty(); word.clear(), words >> word)
        line.bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    }
    lines.push_back(line);
  }
  return lines;
}

std::uint16_t Checksum(const std::uint8_t *data, std::size_t len) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < len; i += 2) sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
  if (len % 2) sum += static_cast<std::uint32_t>(data[len - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

void SetChecksum(std::vector<std::uint8_t> &icmp) {
  icmp[2] = icmp[3] = 0;
  std::uint16_t sum = Checksum(icmp.data(), icmp.size());
  icmp[2] = static_cast<std::uint8_t>(sum >> 8);
  icmp[3] = static_cast<std::uint8_t>(sum);
}

int RunSnmp(const char *address, const char *scriptPath, const char *logPath) {
  std::vector<ScriptLine> script = ReadScript(scriptPath);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(161);
  if (fd < 0 || inet_pton(AF_INET, address, &local.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
    std::perror("snmp peer");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (std::size_t k = 0;; ++k) {
    std::uint8_t request[2048];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    ssize_t got = recvfrom(fd, request, sizeof request, 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
    if (got < 0) return 1;
    if (logPath != nullptr) {
      std::ofstream log(logPath, std::ios::app);
      for (ssize_t i = 0; i < got; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", request[i]);
        log << (i ? " " : "") << hex;
      }
      log << "\n";
    }
    if (k >= script.size() || script[k].kind == ScriptLine::Silent) continue;
    std::this_thread::sleep_for(std::chrono::milliseconds(script[k].delayMs));
    const std::uint8_t *reply = script[k].kind == ScriptLine::Echo ? request : script[k].bytes.data();
    std::size_t length = script[k].kind == ScriptLine::Echo ? static_cast<std::size_t>(got) : script[k].bytes.size();
    sendto(fd, reply, length, 0, reinterpret_cast<sockaddr *>(&from), fromLen);
  }
}

int RunIcmp(const std::string &mode) {
  if (mode != "foreign" && mode != "unreachable") {
    std::fprintf(stderr, "unknown icmp mode\n");
    return 2;
  }
  std::ofstream("/proc/sys/net/ipv4/icmp_echo_ignore_all") << "1\n";
  int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (fd < 0) {
    std::perror("icmp peer");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    std::uint8_t packet[4096];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    ssize_t got = recvfrom(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
    if (got < 0) return 1;
    std::size_t header = 4u * (packet[0] & 0x0Fu);
    if (static_cast<std::size_t>(got) < header + 8 || packet[header] != 8) continue;
    std::vector<std::uint8_t> answer;
    if (mode == "foreign") {
      answer.assign(packet + header, packet + got);
      answer[0] = 0;
      for (int i = 4; i < 8; ++i) answer[i] ^= 0x5A;
    } else {
      answer = {3, 1, 0, 0, 0, 0, 0, 0};  // host unreachable
      answer.insert(answer.end(), packet, packet + header + 8);
    }
    SetChecksum(answer);
    sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&from), fromLen);
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "snmp" && (argc == 4 || argc == 5)) return RunSnmp(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
  if (mode == "icmp" && argc == 3) return RunIcmp(argv[2]);
  std::fprintf(stderr, "usage: pelk-diag-peer snmp ADDRESS SCRIPT [REQUEST_LOG] | icmp foreign|unreachable\n");
  return 2;
}
