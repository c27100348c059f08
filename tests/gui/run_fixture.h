// Flashing runs against pelk-sim: a loaded image, the simulated device in
// the pair's device namespace, and what the progress bar went through.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "guitest.h"

namespace pelk::guitest {

struct GaugeSnapshot {
  bool shown;
  int range;
  int value;
  wxColour colour;
  bool operator==(const GaugeSnapshot &o) const {
    return shown == o.shown && range == o.range && value == o.value && colour == o.colour;
  }
};
std::ostream &operator<<(std::ostream &out, const GaugeSnapshot &g);

const wxColour kYellow(255, 255, 0, 255);
const wxColour kGreen(0, 128, 0, 255);
const wxColour kRed(255, 0, 0, 255);

class RunTest : public FrameTest {
 protected:
  void SetUp() override;

  // Writes image as fw.hex and selects it; the flash button must be enabled.
  void LoadImage(const std::vector<unsigned char> &image);
  // Starts pelk-sim with these options and points the address field at it.
  testbed::SimDevice &StartSim(testbed::SimOptions options = {});
  // A 1000-byte image with 0x34 at 0x0123, loaded, and a device that skips
  // the erase and holds 0x12 there: it reads back 0x10 (0x12 AND 0x34).
  void StartVerifyMismatch();
  // The first letter of every request the device received, e.g. "XQPbeAB".
  // Stops pelk-sim first, so its log is complete.
  std::string Commands();
  // The block lengths (n=) of the requests of one command (after Commands).
  std::vector<unsigned> BlockLengths(char command) const;
  bool SixControlsEnabled() const;
  // Stops pelk-sim (it saves its flash on the way out) and reads the flash.
  std::vector<unsigned char> DeviceFlash();

  testbed::TempDir dir{"pelk-guirun"};
  std::unique_ptr<testbed::SimDevice> sim;
  std::vector<GaugeSnapshot> gauge;  // after every change the run made
  const long t0 = long(std::time(nullptr)) - 1000;
};

}  // namespace pelk::guitest
