#include "boot_stage.h"

#include "pelk/printable_text.h"

namespace pelk::app {

bool OpenSystemBootProbes(std::uint32_t addr, const BootPlan &plan, BootProbes *probes, std::string *error) {
  std::string why;
  probes->echo = station::OpenEchoProber({std::string(), addr}, &why);
  if (!probes->echo) {
    *error = "boot check: " + why;
    return false;
  }
  if (!plan.check.snmp) return true;
  probes->snmp = MakeSystemUdpSocket();
  const OpenResult opened = probes->snmp->Open(0);
  if (opened.status != OpenStatus::Ok) {
    *error = "boot check: no UDP socket for SNMP: " + SocketErrorText(opened.error);
    probes->snmp.reset();
    return false;
  }
  return true;
}

BootStage::BootStage(const BootPlan &plan, std::uint32_t addr, BootProbes probes)
    : expectVersion_(plan.expectVersion),
      probes_(std::move(probes)),
      // No 'Q' prober: pelk's boot check is the application's answers alone.
      check_(plan.check, addr, nullptr, probes_.echo.get(), probes_.snmp.get()) {}

void BootStage::Start(std::int64_t nowMs) { check_.Start(nowMs); }

void BootStage::Step(std::int64_t nowMs) {
  check_.OnReadable(nowMs);
  check_.OnTime(nowMs);
}

std::int64_t BootStage::NextWakeMs() const { return check_.NextWakeMs(); }

void BootStage::AppendHandles(std::vector<NativeSocket> *handles) const { check_.AppendHandles(handles); }

bool BootStage::Done(station::BootCheckResult *verdict) const {
  if (!check_.Done(verdict)) return false;
  if (verdict->ok) {
    verdict->error = VersionProblem(verdict->runningVersion, expectVersion_);
    verdict->ok = verdict->error.empty();
  }
  return true;
}

std::string VersionProblem(const std::optional<std::string> &running, const std::optional<std::string> &expected) {
  if (!expected) return std::string();
  if (!running) return "the application's sysDescr was not read";
  if (running->find(*expected) != std::string::npos) return std::string();
  return "the application runs \"" + PrintableText(*running) + "\", not \"" + PrintableText(*expected) + "\"";
}

}  // namespace pelk::app
