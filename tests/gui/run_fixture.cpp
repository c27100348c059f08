/*
 * Sets up a flashing run and collects its evidence from both ends. LoadImage and StartSim prepare
 * the window and the simulated device, and the observer records every progress bar change while
 * the run goes on. Afterwards the request log and the saved flash show what the device saw. Both
 * Commands and DeviceFlash stop the simulator, so they belong after the run.
 */
#include "run_fixture.h"

#include <sys/stat.h>

#include <ctime>
#include <ostream>

#include "hex_fixture.h"

namespace pelk::guitest {

std::ostream &operator<<(std::ostream &out, const GaugeSnapshot &g) {
  return out << (g.shown ? "shown" : "hidden") << " range " << g.range << " value " << g.value
             << " colour " << Utf8(g.colour.GetAsString(wxC2S_HTML_SYNTAX));
}

void RunTest::SetUp() {
  FrameTest::SetUp();
  if (IsSkipped()) return;
  frame->SetProgressObserver([this](const wxGauge &g) {
    gauge.push_back({g.IsShown(), g.GetRange(), g.GetValue(), g.GetForegroundColour()});
  });
}

void RunTest::LoadImage(const std::vector<unsigned char> &image) {
  WriteFileWithTime(dir.File("fw.hex"), HexText(image), t0);
  Select(dir.File("fw.hex"));
  // A failed assertion leaves only this function, and the calling test goes on.
  ASSERT_TRUE(frame->WxButton3->IsEnabled()) << LogText();
}

void RunTest::StartVerifyMismatch() {
  auto image = PatternBytes(1000);
  image[0x0123] = 0x34;
  LoadImage(image);
  testbed::SimOptions options;
  options.faults = {"noerase:e"};
  options.initialHex = HexRecord(0x0123, {0x12}) + ":00000001FF\n";
  StartSim(options);
}

testbed::SimDevice &RunTest::StartSim(testbed::SimOptions options) {
  // The new device is constructed before the assignment destroys an old one, so tests that loop
  // reset sim first.
  sim = std::make_unique<testbed::SimDevice>(Net(), options);
  EXPECT_TRUE(sim->Start()) << sim->Error();
  SetDeviceAddress(Net().DeviceAddr());
  return *sim;
}

std::string RunTest::Commands() {
  std::string letters;
  if (!sim) return letters;
  sim->Stop();
  for (const std::string &line : sim->RequestLog()) {
    if (!line.empty()) letters += line[0];
  }
  return letters;
}

std::vector<unsigned> RunTest::BlockLengths(char command) const {
  std::vector<unsigned> lengths;
  if (!sim) return lengths;
  for (const std::string &line : sim->RequestLog()) {
    const std::size_t n = line.find(" n=");
    if (!line.empty() && line[0] == command && n != std::string::npos) {
      // Skips the three characters of " n=", and stoul stops at the first character that is not a
      // digit.
      lengths.push_back(unsigned(std::stoul(line.substr(n + 3))));
    }
  }
  return lengths;
}

std::vector<unsigned char> RunTest::DeviceFlash() {
  if (!sim) return {};
  sim->Stop();
  return sim->Flash();
}

bool RunTest::SixControlsEnabled() const {
  return frame->WxEdit1->IsEnabled() && frame->WxButtonPing->IsEnabled() &&
         frame->WxButtonShowArp->IsEnabled() && frame->WxButton3->IsEnabled() &&
         frame->WxButton4->IsEnabled() && frame->WxButtonSNMP->IsEnabled();
}

}  // namespace pelk::guitest
