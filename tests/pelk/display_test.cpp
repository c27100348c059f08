/*
 * Checks how device states become output: plain lines, live lines, the closing summary, the JSON
 * report and the choice among the display forms. Small builders fill device states and events with
 * fixed numbers, so expected strings can be spelled out in full. The formatting functions are
 * called directly, while the display objects write to a temporary file that is read back
 * afterwards. Refresh takes its time as an argument, so the redraw rate is tested without
 * sleeping.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "captured_stream.h"
#include "display.h"
#include "display_forms.h"

namespace pelk::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A device that finished well. Its changed, current, booting and seek fields keep their defaults,
// which the report tests compare against.
DeviceStatus Verified(const std::string &address) {
  DeviceStatus device;
  device.address = address;
  device.step = SessionStep::Done;
  device.outcome = SessionOutcome::Succeeded;
  device.bytes = 4096;
  device.retransmissions = 3;
  // 1.25 is exact in binary, so one decimal rounds the tie to the even digit: the plain line shows
  // 1.2 s, while the JSON report keeps 1.25.
  device.seconds = 1.25;
  device.backup = "out/fw-" + address + "-2026-12-16-08-00-00.back";
  return device;
}

// The step is the one the session stopped in. It may be Done as well, for a device that was
// written but failed afterwards.
DeviceStatus Failed(const std::string &address, SessionStep step, const std::string &error) {
  DeviceStatus device;
  device.address = address;
  device.step = step;
  device.outcome = SessionOutcome::Failed;
  device.error = error;
  return device;
}

SessionEvent Event(SessionEvent::Kind kind, SessionStep step, const std::string &text = "") {
  SessionEvent event;
  event.kind = kind;
  event.step = step;
  event.text = text;
  return event;
}

TEST(PlainLines, OneLinePerDeviceAndStepWithTheOutcome) {
  DeviceStatus running;
  running.address = "10.0.0.7";
  EXPECT_EQ(PlainLine(running, Event(SessionEvent::Kind::StepStarted, SessionStep::ReadBack), SessionJob::Flash),
            "10.0.0.7: read back");
  // The note holds an escape sequence that would set a terminal's title. ESC and BEL must come out
  // as the visible text \x1B and \x07, so that text in a note cannot drive the terminal.
  EXPECT_EQ(PlainLine(running, Event(SessionEvent::Kind::Note, SessionStep::Write, "block 3 resent\033]0;x\a"),
                      SessionJob::Flash),
            "10.0.0.7: write: block 3 resent\\x1B]0;x\\x07");
  EXPECT_EQ(PlainLine(Verified("10.0.0.7"), Event(SessionEvent::Kind::Finished, SessionStep::Done), SessionJob::Flash),
            "10.0.0.7: verified, 4096 bytes, 3 retransmissions, 1.2 s");
  // The same state and event as above: the job alone turns "verified" into "backed up".
  EXPECT_EQ(PlainLine(Verified("10.0.0.7"), Event(SessionEvent::Kind::Finished, SessionStep::Done),
                      SessionJob::Backup),
            "10.0.0.7: backed up, 4096 bytes, 3 retransmissions, 1.2 s");
  const DeviceStatus silent = Failed("10.0.0.8", SessionStep::Reboot, "no answer");
  EXPECT_EQ(PlainLine(silent, Event(SessionEvent::Kind::Finished, SessionStep::Reboot, "no answer"),
                      SessionJob::Flash),
            "10.0.0.8: failed in reboot: no answer");
}

TEST(Summary, CountsAndNamesEachFailedDeviceWithItsStep) {
  const std::vector<DeviceStatus> devices = {Verified("10.0.0.1"),
                                             Failed("10.0.0.2", SessionStep::Reboot, "no answer"),
                                             Verified("10.0.0.3"),
                                             Failed("10.0.0.4", SessionStep::Verify, "differs at 0x0100")};
  // The count comes first, then the failed devices in the order given; verified ones are only
  // counted.
  EXPECT_THAT(SummaryLines(devices, SessionJob::Flash),
              ElementsAre("2 of 4 devices verified", "failed: 10.0.0.2 in reboot: no answer",
                          "failed: 10.0.0.4 in verify: differs at 0x0100"));
  // A total of one takes the singular "device".
  EXPECT_THAT(SummaryLines({Verified("10.0.0.1")}, SessionJob::Backup), ElementsAre("1 of 1 device backed up"));
}

TEST(LiveLines, AddressStepBarBytesRetransmissionsAndSeconds) {
  DeviceStatus device;
  device.address = "198.18.7.2";
  device.step = SessionStep::Write;
  device.done = 512;
  device.total = 1024;
  device.retransmissions = 4;
  device.seconds = 2.5;
  const std::string line = LiveLine(device, false);
  EXPECT_THAT(line, HasSubstr("198.18.7.2"));
  EXPECT_THAT(line, HasSubstr("write"));
  // 512 of 1024 is one half, so 8 of the bar's 16 cells are filled.
  EXPECT_THAT(line, HasSubstr("[########........]"));
  EXPECT_THAT(line, HasSubstr("512/1024"));
  EXPECT_THAT(line, HasSubstr("4 retx"));
  EXPECT_THAT(line, HasSubstr("2.5 s"));
  // A line of 80 columns or more could wrap on a common terminal, and moving the cursor up one row
  // per device would then land in the wrong place.
  EXPECT_LT(line.size(), 80u);

  // An error of 200 characters has to be cut to keep the line within its width.
  const std::string failed =
      LiveLine(Failed("198.18.7.3", SessionStep::Erase, std::string(200, 'x')), true);
  EXPECT_THAT(failed, HasSubstr("\033[31mfailed\033[m in erase: xxx"));
  // The two escapes are 5 and 3 bytes long, hence the 8 added to the limit.
  EXPECT_LT(failed.size(), 80u + 8u);  // the colour escapes take no column
}

TEST(LiveLines, NoEscapeAtAllWithoutColour) {
  // One device of each outcome, since both are coloured when colour is on.
  for (const DeviceStatus &device : {Verified("10.0.0.1"), Failed("10.0.0.2", SessionStep::Write, "x")}) {
    EXPECT_EQ(LiveLine(device, false).find('\033'), std::string::npos);
    EXPECT_NE(LiveLine(device, true).find('\033'), std::string::npos);
  }
}

TEST(LiveDisplay, RedrawsInPlaceAtMostTenTimesASecond) {
  Captured out;
  LiveDisplay display(out.File(), SessionJob::Flash, false);
  std::vector<DeviceStatus> devices = {Verified("10.0.0.1"), Verified("10.0.0.2"), Verified("10.0.0.3")};
  // A hundred calls, 10 ms apart, from 1000 to 1990. One picture per 100 ms makes ten, at 1000,
  // 1100 and so on to 1900, and Finish adds the last; the bounds below leave one either way.
  for (std::int64_t now = 1000; now < 2000; now += 10) display.Refresh(devices, now);
  display.Finish(devices);
  const std::string text = out.Text();
  // A picture every 100 ms over one second, and the last one at the end.
  const std::size_t pictures = Count(text, "10.0.0.1 ");
  EXPECT_GE(pictures, 10u);
  EXPECT_LE(pictures, 12u);
  // Every picture but the first moves the cursor up over the three lines.
  EXPECT_EQ(Count(text, "\033[3A"), pictures - 1);
  EXPECT_THAT(text, HasSubstr("3 of 3 devices verified\n"));
  // "\033[3" begins both the move up over three lines and the foreground colours 30 to 37. Equal
  // counts therefore mean that each match was a cursor move.
  EXPECT_EQ(Count(text, "\033[3"), Count(text, "\033[3A"));  // no colour with colour off
}

TEST(JsonReport, OneObjectPerDeviceWithTheAgreedFields) {
  DeviceStatus seeking = Verified("10.0.0.1");
  seeking.seek = pelk::SeekUse::Used;
  const nlohmann::json report =
      JsonReport({seeking, Failed("10.0.0.2", SessionStep::Backup, "cannot write the backup")});
  ASSERT_TRUE(report.is_array());
  // The size is asserted before any indexing, because operator[] on a const json array does not
  // check its range.
  ASSERT_EQ(report.size(), 2u);
  for (const nlohmann::json &entry : report) {
    for (const char *key : {"address", "ok", "step", "error", "backup", "bytes", "retransmissions", "seconds"}) {
      EXPECT_TRUE(entry.contains(key)) << key;
    }
  }
  EXPECT_EQ(report[0]["address"], "10.0.0.1");
  EXPECT_EQ(report[0]["ok"], true);
  EXPECT_EQ(report[0]["step"], "done");
  // No error is null and not an empty string, and the same holds below for a backup that was not
  // made.
  EXPECT_TRUE(report[0]["error"].is_null());
  EXPECT_EQ(report[0]["backup"], "out/fw-10.0.0.1-2026-12-16-08-00-00.back");
  EXPECT_EQ(report[0]["bytes"], 4096);
  EXPECT_EQ(report[0]["retransmissions"], 3);
  EXPECT_DOUBLE_EQ(report[0]["seconds"].get<double>(), 1.25);
  EXPECT_EQ(report[1]["ok"], false);
  EXPECT_EQ(report[1]["step"], "backup");
  EXPECT_EQ(report[1]["error"], "cannot write the backup");
  EXPECT_TRUE(report[1]["backup"].is_null());
  EXPECT_EQ(report[1]["changed"], false);
  EXPECT_EQ(report[1]["current"], false);
  EXPECT_TRUE(report[1]["running_version"].is_null());
  EXPECT_EQ(report[0]["seek"], "used");
  EXPECT_EQ(report[1]["seek"], "off");
}

// --skip-current and the boot check: a current device, and one that was
// flashed but failed its boot check, which names the step "boot".
TEST(JsonReport, CurrentChangedRunningVersionAndTheBootStep) {
  DeviceStatus current = Verified("10.0.0.1");
  current.current = true;
  current.runningVersion = "PELK 1.2";
  // The step is Done because the flashing itself was over; the booting flag is what makes the
  // report and the summary say "boot".
  DeviceStatus hung = Failed("10.0.0.2", SessionStep::Done, "the application did not answer ICMP echo within 30000 ms");
  hung.changed = true;
  hung.booting = true;
  const nlohmann::json report = JsonReport({current, hung});
  EXPECT_EQ(report[0]["current"], true);
  EXPECT_EQ(report[0]["changed"], false);
  EXPECT_EQ(report[0]["running_version"], "PELK 1.2");
  EXPECT_EQ(report[0]["step"], "done");
  EXPECT_EQ(report[1]["changed"], true);
  EXPECT_EQ(report[1]["current"], false);
  EXPECT_EQ(report[1]["step"], "boot");
  // The current flag replaces "verified" with "current, not erased", and the running version is
  // added in quotes at the end.
  EXPECT_EQ(PlainLine(current, Event(SessionEvent::Kind::Finished, SessionStep::Done), SessionJob::Flash),
            "10.0.0.1: current, not erased, 4096 bytes, 3 retransmissions, 1.2 s, running \"PELK 1.2\"");
  // Element 0 is the count line, so the only failed device is at index 1.
  EXPECT_THAT(SummaryLines({current, hung}, SessionJob::Flash)[1], HasSubstr("failed: 10.0.0.2 in boot: "));
}

TEST(JsonReport, PrintedOnceAtTheEndAndNothingElse) {
  Captured out;
  JsonDisplay display(out.File());
  std::vector<DeviceStatus> devices = {Verified("10.0.0.1")};
  display.Notice("pelk flash: 1 device");
  display.Event(devices[0], Event(SessionEvent::Kind::StepStarted, SessionStep::Write));
  display.Refresh(devices, 0);
  display.Finish(devices);
  // parse throws on anything before or after the one JSON value, so a notice, event or refresh
  // that printed text would fail here.
  const nlohmann::json parsed = nlohmann::json::parse(out.Text());
  EXPECT_EQ(parsed.size(), 1u);
}

TEST(DisplayChoice, TerminalHeightJsonAndNoColor) {
  EXPECT_EQ(ChooseForm(false, true), DisplayForm::Live);
  EXPECT_EQ(ChooseForm(false, false), DisplayForm::Plain);
  // JSON wins even on a terminal.
  EXPECT_EQ(ChooseForm(true, true), DisplayForm::Json);
  // With 24 rows, 21 devices still fit and 22 do not: the live form needs three rows beyond one
  // per device.
  EXPECT_EQ(ChooseForm(false, true, 24, 21), DisplayForm::Live);
  EXPECT_EQ(ChooseForm(false, true, 24, 22), DisplayForm::Plain);  // would scroll off the top
  EXPECT_EQ(ChooseForm(false, true, 0, 64), DisplayForm::Live);    // height unknown
  EXPECT_TRUE(ColourWanted(nullptr));
  // An empty value counts as unset, so colour stays on.
  EXPECT_TRUE(ColourWanted(""));
  EXPECT_FALSE(ColourWanted("1"));
  EXPECT_FALSE(ColourWanted("0"));  // any non-empty value
}

// What each device waited for, by cause, and its requests by command: an
// object each, empty when nothing ran out.
TEST(JsonReport, WaitsAndRequestsByCause) {
  DeviceStatus slow = Verified("10.0.0.1");
  slow.waitedMs = {{"reply", 240}, {"resume gap", 12}};
  slow.requestsByCommand = {{"A", 3}, {"B", 9}};
  slow.timeouts = 5;
  slow.lostByOrder = 3;
  const nlohmann::json report = JsonReport({slow, Verified("10.0.0.2")});
  EXPECT_EQ(report[0]["timeouts"], 5);
  EXPECT_EQ(report[0]["lost_by_order"], 3);
  // Parsed objects are compared, not text, so the order of the keys does not matter.
  EXPECT_EQ(report[0]["waited_ms"], nlohmann::json::parse(R"({"reply": 240, "resume gap": 12})"));
  EXPECT_EQ(report[0]["requests_by_command"], nlohmann::json::parse(R"({"A": 3, "B": 9})"));
  // A device with no waits still gets an object, so a reader can walk it without a test for null.
  EXPECT_TRUE(report[1]["waited_ms"].is_object());
  EXPECT_TRUE(report[1]["waited_ms"].empty());
}

}  // namespace
}  // namespace pelk::app
