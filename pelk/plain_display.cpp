// One line per device and step, for logs and pipes.
#include "display_forms.h"

namespace pelk::app {

PlainDisplay::PlainDisplay(std::FILE *out, SessionJob job) : out_(out), job_(job) {}

void PlainDisplay::Notice(const std::string &text) { std::fprintf(out_, "%s\n", text.c_str()); }

void PlainDisplay::Event(const DeviceStatus &device, const SessionEvent &event) {
  const std::string line = PlainLine(device, event, job_);
  // An empty text means that this event has no line in the log.
  if (!line.empty()) std::fprintf(out_, "%s\n", line.c_str());
  // Output to a pipe or file is buffered in blocks, so without the flush a reader would see the
  // steps late and in bursts.
  std::fflush(out_);
}

void PlainDisplay::Finish(const std::vector<DeviceStatus> &devices) {
  for (const std::string &line : SummaryLines(devices, job_)) std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
}

}  // namespace pelk::app
