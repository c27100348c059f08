#include "boot_check.h"

#include <random>

#include "snmp_sysdescr.h"

namespace pelk::station {

BootCheck::BootCheck(BootCheckConfig config, std::uint32_t addr, PresenceProber *echo, UdpSocket *snmp)
    : config_(std::move(config)), addr_(addr), echo_(echo), snmp_(snmp) {
  static std::minstd_rand ids(std::random_device{}());
  requestId_ = static_cast<std::int32_t>(ids() & 0x7FFFFFFF);
}

void BootCheck::Start(std::int64_t nowMs) {
  // Answers queued before the restart are not the application's.
  PresenceAnswer stale;
  if (echo_) {
    while (echo_->TakeAnswer(&stale)) {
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
  if (echoAnswered_ && snmpAnswered_) return Finish(true, "");
  Send(nowMs);
}

void BootCheck::Send(std::int64_t nowMs) {
  // SNMP only once the stack answers: the agent starts after it.
  if (!echoAnswered_) {
    echo_->Probe();
    nextSendMs_ = nowMs + kEchoIntervalMs;
  } else if (!snmpAnswered_) {
    const std::vector<unsigned char> request = BuildSysDescrRequest(config_.community, requestId_);
    snmp_->SendTo(addr_, kSnmpAgentPort, request.data(), request.size());
    nextSendMs_ = nowMs + kSnmpIntervalMs;
  }
}

void BootCheck::OnReadable(std::int64_t nowMs) {
  if (done_) return;
  PresenceAnswer answer;
  while (echo_ && echo_->TakeAnswer(&answer)) {
    if (answer.from != addr_ || echoAnswered_) continue;
    echoAnswered_ = true;
    if (!snmpAnswered_) Send(nowMs);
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
  }
  if (echoAnswered_ && snmpAnswered_) Finish(true, "");
}

void BootCheck::OnTime(std::int64_t nowMs) {
  if (done_) return;
  if (nowMs >= deadlineMs_) {
    const std::string limit = std::to_string(config_.timeLimitMs) + " ms";
    return Finish(false, !echoAnswered_ ? "the application did not answer ICMP echo within " + limit
                                        : "the application's SNMP agent did not answer sysDescr within " + limit);
  }
  if (nextSendMs_ >= 0 && nowMs >= nextSendMs_) Send(nowMs);
}

std::int64_t BootCheck::NextWakeMs() const {
  if (done_) return -1;
  return nextSendMs_ >= 0 && nextSendMs_ < deadlineMs_ ? nextSendMs_ : deadlineMs_;
}

void BootCheck::AppendHandles(std::vector<NativeSocket> *handles) const {
  if (done_) return;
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
  nextSendMs_ = -1;
}

}  // namespace pelk::station
