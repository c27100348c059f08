#include "boot_check.h"

#include <random>

#include "pelk/printable_text.h"
#include "pelk/protocol.h"
#include "snmp_sysdescr.h"
#include "version_pattern.h"

namespace pelk::station {

BootCheck::BootCheck(BootCheckConfig config, std::uint32_t addr, PresenceProber *query, PresenceProber *echo,
                     UdpSocket *snmp)
    : config_(std::move(config)), addr_(addr), query_(query), echo_(echo), snmp_(snmp) {
  static std::minstd_rand ids(std::random_device{}());
  requestId_ = static_cast<std::int32_t>(ids() & 0x7FFFFFFF);
}

void BootCheck::Start(std::int64_t nowMs) {
  // Answers queued before the restart are not the application's.
  PresenceAnswer stale;
  for (PresenceProber *prober : {query_, echo_}) {
    while (prober && prober->TakeAnswer(&stale)) {
    }
  }
  if (snmp_) {
    unsigned char buffer[1500];
    while (snmp_->Receive(buffer, sizeof buffer, nullptr) >= 0) {
    }
  }
  echoAnswered_ = echo_ == nullptr;
  snmpAnswered_ = snmp_ == nullptr;
  deadlineMs_ = nowMs + config_.timeLimitMs;
  // Without ICMP the agent is asked at once; with it, once the stack answers.
  if (echoAnswered_) nextSnmpMs_ = nowMs;
  Tick(nowMs);
  Conclude();
}

void BootCheck::Tick(std::int64_t nowMs) {
  if (query_) {
    if (queryOutstanding_) ++quietQueries_;
    query_->Probe();
    queryOutstanding_ = true;
  }
  if (!echoAnswered_) echo_->Probe();
  if (!snmpAnswered_ && nextSnmpMs_ >= 0 && nowMs >= nextSnmpMs_) SendSnmp(nowMs);
  nextTickMs_ = nowMs + kTickMs;
}

void BootCheck::SendSnmp(std::int64_t nowMs) {
  const std::vector<unsigned char> request = BuildSysDescrRequest(config_.community, requestId_);
  snmp_->SendTo(addr_, kSnmpAgentPort, request.data(), request.size());
  nextSnmpMs_ = nowMs + kSnmpIntervalMs;
}

void BootCheck::OnReadable(std::int64_t nowMs) {
  if (done_) return;
  PresenceAnswer answer;
  while (query_ && query_->TakeAnswer(&answer)) {
    // The boot-loader is still there (or back): its silence counts afresh.
    quietQueries_ = 0;
    queryOutstanding_ = false;
  }
  while (echo_ && echo_->TakeAnswer(&answer)) {
    if (answer.from != addr_ || echoAnswered_) continue;
    echoAnswered_ = true;
    if (!snmpAnswered_) SendSnmp(nowMs);  // SNMP only once the stack answers: the agent starts after it
  }
  unsigned char buffer[1500];
  Sender from;
  long got = 0;
  while (snmp_ && (got = snmp_->Receive(buffer, sizeof buffer, &from)) >= 0) {
    std::string descr;
    if (from.addr != addr_ || from.port != kSnmpAgentPort || snmpAnswered_) continue;
    if (!ParseSysDescrResponse(buffer, static_cast<std::size_t>(got), requestId_, &descr)) continue;
    snmpAnswered_ = true;
    result_.runningVersion = descr;
    if (!config_.expectVersion.empty() && !VersionMatches(config_.expectVersion, descr)) {
      return Finish(false, "the application runs \"" + PrintableText(descr) + "\", not the expected \"" +
                               PrintableText(config_.expectVersion) + "\"");
    }
  }
  Conclude();
}

void BootCheck::Conclude() {
  if (!done_ && echoAnswered_ && snmpAnswered_ && BootloaderGone()) Finish(true, "");
}

void BootCheck::OnTime(std::int64_t nowMs) {
  if (done_) return;
  if (nowMs >= deadlineMs_) {
    const std::string limit = std::to_string(config_.timeLimitMs) + " ms";
    if (!echoAnswered_) return Finish(false, "the application did not answer ICMP echo within " + limit);
    if (!snmpAnswered_) return Finish(false, "the application's SNMP agent did not answer sysDescr within " + limit);
    return Finish(false, "the boot-loader still answers 'Q' on port " + std::to_string(kBootloaderPort) +
                             " after " + limit);
  }
  if (nextTickMs_ >= 0 && nowMs >= nextTickMs_) Tick(nowMs);
  Conclude();
}

std::int64_t BootCheck::NextWakeMs() const {
  if (done_) return -1;
  return nextTickMs_ >= 0 && nextTickMs_ < deadlineMs_ ? nextTickMs_ : deadlineMs_;
}

void BootCheck::AppendHandles(std::vector<NativeSocket> *handles) const {
  if (done_) return;
  if (query_) handles->push_back(query_->Handle());
  if (echo_) handles->push_back(echo_->Handle());
  if (snmp_) handles->push_back(snmp_->Handle());
}

bool BootCheck::Done(BootCheckResult *result) const {
  if (done_) *result = result_;
  return done_;
}

void BootCheck::Finish(bool ok, const std::string &error) {
  done_ = true;
  result_.ok = ok;
  result_.error = error;
  nextTickMs_ = -1;
}

}  // namespace pelk::station
