// The texts both human forms share.
#include <cstdio>

#include "display.h"
#include "display_forms.h"
#include "pelk/printable_text.h"

namespace pelk::app {

DisplayForm ChooseForm(bool json, bool terminal, int rows, std::size_t devices) {
  constexpr std::size_t kOtherLines = 3;  // the notices and the cursor's line
  if (json) return DisplayForm::Json;
  if (!terminal) return DisplayForm::Plain;
  // A table taller than the terminal falls back to plain lines. With 24 rows, 21 devices still fit
  // (21 + 3 = 24) and 22 do not. A rows value of 0 or less skips this test.
  if (rows > 0 && devices + kOtherLines > static_cast<std::size_t>(rows)) return DisplayForm::Plain;
  return DisplayForm::Live;
}

std::unique_ptr<Display> MakeDisplay(DisplayForm form, std::FILE *out, SessionJob job, bool colour) {
  switch (form) {
    case DisplayForm::Live:
      return std::make_unique<LiveDisplay>(out, job, colour);
    case DisplayForm::Json:
      return std::make_unique<JsonDisplay>(out);
    case DisplayForm::Plain:
      break;
  }
  // Plain is built after the switch, so every path returns a display; colour matters to the live
  // form alone.
  return std::make_unique<PlainDisplay>(out, job);
}

const char *SuccessWord(SessionJob job) { return job == SessionJob::Backup ? "backed up" : "verified"; }

std::vector<std::string> SummaryLines(const std::vector<DeviceStatus> &devices, SessionJob job) {
  std::size_t ok = 0;
  for (const DeviceStatus &device : devices) {
    if (device.outcome == SessionOutcome::Succeeded) ++ok;
  }
  std::vector<std::string> lines;
  lines.push_back(std::to_string(ok) + " of " + std::to_string(devices.size()) + " device" +
                  (devices.size() == 1 ? " " : "s ") + SuccessWord(job));
  for (const DeviceStatus &device : devices) {
    if (device.outcome == SessionOutcome::Succeeded) continue;
    std::string line = "failed: " + device.address + " in " + StepText(device);
    if (!device.error.empty()) line += ": " + device.error;
    lines.push_back(line);
  }
  return lines;
}

std::string PlainLine(const DeviceStatus &device, const SessionEvent &event, SessionJob job) {
  const std::string step = device.booting ? "boot" : StepName(event.step);
  const std::string text = PrintableText(event.text);
  switch (event.kind) {
    case SessionEvent::Kind::StepStarted:
      return device.address + ": " + step;
    case SessionEvent::Kind::Note:
      return device.address + ": " + step + ": " + text;
    case SessionEvent::Kind::Finished:
      break;
  }
  if (device.outcome == SessionOutcome::Succeeded) {
    char line[160];
    std::snprintf(line, sizeof line, ": %s, %zu bytes, %u retransmissions, %.1f s",
                  device.current ? "current, not erased" : SuccessWord(job), device.bytes, device.retransmissions,
                  device.seconds);
    std::string shown = device.address + line;
    if (device.runningVersion) shown += ", running \"" + PrintableText(*device.runningVersion) + "\"";
    return shown;
  }
  return device.address + ": failed in " + step + (text.empty() ? std::string() : ": " + text);
}

}  // namespace pelk::app
