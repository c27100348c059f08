// How a run shows: a live table on a terminal, plain lines for logs, or a
// JSON report at the end. The loop feeds every form the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "device_status.h"
#include "pelk/device_session.h"
#include "terminal.h"

namespace pelk::app {

class Display {
 public:
  virtual ~Display() = default;
  // A line about the whole run, shown before the devices. Each form shows
  // only what it cares for; the rest is ignored.
  virtual void Notice(const std::string &) {}
  // A step started, a note, or a device's run ended.
  virtual void Event(const DeviceStatus &, const SessionEvent &) {}
  // Every device's state, on every wake; the form decides when to draw.
  virtual void Refresh(const std::vector<DeviceStatus> &, std::int64_t) {}
  // The run is over: the last picture, then the summary or the report.
  virtual void Finish(const std::vector<DeviceStatus> &devices) = 0;
};

enum class DisplayForm { Live, Plain, Json };

// The live form needs a terminal tall enough for every device's line and
// the notices above them (rows 0: height unknown), else lines scroll away
// and cannot be redrawn in place.
DisplayForm ChooseForm(bool json, bool terminal, int rows = 0, std::size_t devices = 0);

std::unique_ptr<Display> MakeDisplay(DisplayForm form, std::FILE *out, SessionJob job, bool colour);

// The word for a device that reached the job's goal: "verified", "backed up".
const char *SuccessWord(SessionJob job);

// The closing lines of the live and plain forms: a count, then one line per
// failed device naming its step and error.
std::vector<std::string> SummaryLines(const std::vector<DeviceStatus> &devices, SessionJob job);

// One plain line for an event; empty when the event shows no line.
std::string PlainLine(const DeviceStatus &device, const SessionEvent &event, SessionJob job);

// One live line for a device, without a line end.
std::string LiveLine(const DeviceStatus &device, bool colour);

}  // namespace pelk::app
