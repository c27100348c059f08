// A table redrawn in place on a terminal, with plain escape sequences: the
// cursor goes back up over the device lines and each line is written anew.
#include <algorithm>
#include <cstdio>

#include "display_forms.h"

namespace pelk::app {
namespace {

constexpr int kBarWidth = 16;
// LiveLine has to stay within this width, because Draw moves the cursor up by one row per device:
// a line that wrapped would take two rows and the next frame would start too low.
constexpr std::size_t kLineWidth = 79;  // a terminal of 80 columns keeps one line per device
const char kGreen[] = "\033[32m";
const char kRed[] = "\033[31m";
const char kPlain[] = "\033[m";

std::string Bar(std::size_t done, std::size_t total) {
  // With total 1200 and done 300 this is 300 * 16 / 1200 = 4 marks and 12 dots. The cap at
  // kBarWidth keeps the subtraction below from wrapping around if done exceeds total, and a total
  // of 0 gives an empty bar instead of a division by zero.
  const std::size_t filled = total == 0 ? 0 : std::min<std::size_t>(kBarWidth, done * kBarWidth / total);
  return "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "]";
}

std::string Coloured(const std::string &text, const char *colour, bool on) {
  return on ? colour + text + kPlain : text;
}

}  // namespace

std::string LiveLine(const DeviceStatus &device, bool colour) {
  char head[32];
  std::snprintf(head, sizeof head, "%-15s ", device.address.c_str());
  if (device.outcome == SessionOutcome::Failed) {
    std::string why = std::string("in ") + StepText(device);
    if (!device.error.empty()) why += ": " + device.error;
    const std::size_t room = kLineWidth - 16 - 7;
    if (why.size() > room) why = why.substr(0, room - 3) + "...";
    return head + Coloured("failed", kRed, colour) + " " + why;
  }
  const bool ok = device.outcome == SessionOutcome::Succeeded;
  char state[16];
  std::snprintf(state, sizeof state, "%-11s", ok ? (device.current ? "current" : "done") : StepText(device));
  const std::size_t done = ok ? device.bytes : device.done;
  const std::size_t total = ok ? device.bytes : device.total;
  char tail[80];
  std::snprintf(tail, sizeof tail, " %s %6zu/%-6zu %3u retx %6.1f s", Bar(done, total).c_str(), done, total,
                device.retransmissions, device.seconds);
  return head + Coloured(state, kGreen, colour && ok) + tail;
}

LiveDisplay::LiveDisplay(std::FILE *out, SessionJob job, bool colour) : out_(out), job_(job), colour_(colour) {}

void LiveDisplay::Notice(const std::string &text) { std::fprintf(out_, "%s\n", text.c_str()); }

void LiveDisplay::Refresh(const std::vector<DeviceStatus> &devices, std::int64_t nowMs) {
  // The first call draws at once. Later calls inside the period are dropped, which loses nothing
  // because Finish calls Draw directly.
  if (linesDrawn_ > 0 && nowMs - lastDrawMs_ < kRedrawPeriodMs) return;
  lastDrawMs_ = nowMs;
  Draw(devices);
}

void LiveDisplay::Draw(const std::vector<DeviceStatus> &devices) {
  std::string frame;
  // Each line ends in a newline, so the cursor rests just below the table and going up linesDrawn_
  // rows reaches its first line. Other text printed between two draws would break that count, so
  // notices belong before the first one.
  if (linesDrawn_ > 0) frame += "\033[" + std::to_string(linesDrawn_) + "A";
  for (const DeviceStatus &device : devices) frame += "\r\033[2K" + LiveLine(device, colour_) + "\n";
  std::fputs(frame.c_str(), out_);
  std::fflush(out_);
  linesDrawn_ = devices.size();
}

void LiveDisplay::Finish(const std::vector<DeviceStatus> &devices) {
  Draw(devices);
  const std::vector<std::string> lines = SummaryLines(devices, job_);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The first summary line stays plain; those after it are shown as failures.
    const bool failedLine = i > 0;
    std::fprintf(out_, "%s\n", Coloured(lines[i], kRed, colour_ && failedLine).c_str());
  }
  std::fflush(out_);
}

}  // namespace pelk::app
