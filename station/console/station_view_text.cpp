// The station console's texts: pure functions of a snapshot or an event.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "operator_keys.h"
#include "pelk/printable_text.h"
#include "station_view.h"

namespace pelk::app {
namespace {

using station::SlotSnapshot;
using station::SlotState;
using station::StationSnapshot;

const char kGreen[] = "\033[32m";
const char kRed[] = "\033[31m";
const char kAmber[] = "\033[33m";
const char kBlue[] = "\033[34m";
const char kPlain[] = "\033[m";

constexpr std::size_t kShortHash = 12;
constexpr std::size_t kMacWidth = 17;
constexpr std::size_t kInstructionWidth = 20;  // "FAIL: to reject bin" and a space
constexpr std::size_t kMaxColumn = 12;         // a longer name or interface is cut in the table

// A piece of a line, coloured or not.
struct Piece {
  std::string text;
  const char *colour = nullptr;
};

// The pieces joined and cut to width visible columns; colour escapes wrap
// the coloured pieces when colour is on and take no column.
std::string Render(const std::vector<Piece> &pieces, bool colour, std::size_t width) {
  // The visible text decides the length: cut, then without trailing blanks.
  std::string visible;
  for (const Piece &piece : pieces) visible += piece.text;
  visible = visible.substr(0, width);
  while (!visible.empty() && visible.back() == ' ') visible.pop_back();
  width = visible.size();
  std::string line;
  std::size_t used = 0;
  for (const Piece &piece : pieces) {
    if (used >= width) break;
    const std::string text = piece.text.substr(0, width - used);
    used += text.size();
    if (colour && piece.colour != nullptr && !text.empty()) {
      line += piece.colour + text + kPlain;
    } else {
      line += text;
    }
  }
  return line;
}

std::string Pad(const std::string &text, std::size_t width) {
  if (text.size() >= width) return text.substr(0, width);
  return text + std::string(width - text.size(), ' ');
}

const char *StateColour(SlotState state) {
  switch (state) {
    case SlotState::Pass:
      return kGreen;
    case SlotState::Fail:
    case SlotState::Halted:
    case SlotState::Absent:
      return kRed;
    case SlotState::Skipped:
      return kAmber;
    case SlotState::Working:
      return kBlue;
    case SlotState::Empty:
      break;
  }
  return nullptr;
}

std::string Attempt(int attempt) { return attempt > 0 ? "attempt " + std::to_string(attempt) : std::string(); }

std::string Joined(const std::vector<std::string> &parts) {
  std::string text;
  for (const std::string &part : parts) {
    if (part.empty()) continue;
    if (!text.empty()) text += "  ";
    text += part;
  }
  return text;
}

// What follows the instruction: the step and its progress while working,
// the way to acknowledge a latched fail or a halt, and why it failed.
std::string SlotDetail(const SlotSnapshot &slot, const std::string &key) {
  const station::SlotView &view = slot.view;
  const std::string acknowledge =
      key.empty() ? "pelk station --ack " + PrintableText(slot.name) : "press " + key + " to acknowledge";
  switch (view.state) {
    case SlotState::Working: {
      std::string step = PrintableText(view.step);
      if (view.total > 0) step += " " + std::to_string(std::min(view.done, view.total) * 100 / view.total) + "%";
      std::string left;
      if (slot.remainingMs >= 0) left = "~" + std::to_string((slot.remainingMs + 999) / 1000) + " s left";
      return Joined({step, left, Attempt(view.attempt)});
    }
    case SlotState::Fail: {
      std::string why = PrintableText(slot.lastStep);
      if (!slot.lastError.empty()) why += (why.empty() ? "" : ": ") + PrintableText(slot.lastError);
      // A halt over a latched fail: the unit's way out first, then the halt.
      const std::string halt = slot.halt.halted ? "halted: " + PrintableText(slot.halt.reason) : std::string();
      return Joined({acknowledge, Attempt(view.attempt), why, halt});
    }
    case SlotState::Halted:
      return acknowledge;
    case SlotState::Pass:
      return Attempt(view.attempt);
    case SlotState::Empty:
    case SlotState::Skipped:
    case SlotState::Absent:
      break;
  }
  return std::string();
}

// The unit's serial number, and one scanned for the next unit.
std::string Serials(const station::SlotView &view) {
  return Joined({view.serial.empty() ? std::string() : "serial " + PrintableText(view.serial),
                 view.nextSerial.empty() ? std::string() : "next: " + PrintableText(view.nextSerial)});
}

std::string Percent(double value) {
  char text[16];
  std::snprintf(text, sizeof text, "%.0f%%", value);
  return text;
}

}  // namespace

std::string StationCountsLine(const StationSnapshot &snapshot) {
  const station::StationCounts &counts = snapshot.counts;
  const double yield = counts.FirstPassYield();
  std::string line = "pass " + std::to_string(counts.passed) + "  fail " + std::to_string(counts.failed) +
                     "  skipped " + std::to_string(counts.skipped) + "  first-pass yield " +
                     (yield < 0 ? std::string("-") : Percent(yield));
  char rate[32];
  if (snapshot.unitsPerHour < 0) {
    std::snprintf(rate, sizeof rate, "- units/h");
  } else {
    std::snprintf(rate, sizeof rate, "%.1f units/h", snapshot.unitsPerHour);
  }
  line += std::string("  ") + rate;
  if (counts.expect > 0) line += "  " + std::to_string(counts.Units()) + " of " + std::to_string(counts.expect);
  return line;
}

std::vector<std::string> StationHeaderLines(const StationSnapshot &snapshot) {
  const std::string hash = snapshot.image.sha256.substr(0, kShortHash);
  std::string station = "station " + PrintableText(snapshot.stationId) + "  image " +
                        PrintableText(snapshot.image.name) + " " + hash +
                        (snapshot.image.pinOverridden ? " (PIN OVERRIDDEN)"
                         : snapshot.image.pinned      ? " (pinned)"
                                                      : " (not pinned)");
  if (!snapshot.lot.empty()) station += "  lot " + PrintableText(snapshot.lot);
  return {station, StationCountsLine(snapshot)};
}

std::vector<std::string> StationScreenLines(const StationSnapshot &snapshot, bool colour, std::size_t width) {
  std::vector<std::string> lines;
  for (const std::string &line : StationHeaderLines(snapshot)) lines.push_back(Render({{line}}, colour, width));

  std::vector<std::string> names;
  std::size_t nameWidth = 4, interfaceWidth = 4;
  for (const SlotSnapshot &slot : snapshot.slots) {
    names.push_back(slot.name);
    nameWidth = std::max(nameWidth, std::min(kMaxColumn, PrintableText(slot.name).size()));
    interfaceWidth = std::max(interfaceWidth, std::min(kMaxColumn, PrintableText(slot.interface).size()));
  }
  for (std::size_t i = 0; i < snapshot.slots.size(); ++i) {
    const SlotSnapshot &slot = snapshot.slots[i];
    const std::string key = SlotKeyLabel(names, i);
    const std::string mac = slot.view.mac.empty() ? "-" : PrintableText(slot.view.mac);
    const std::string head = Pad(key, 2) + " " + Pad(PrintableText(slot.name), nameWidth) + "  " +
                             Pad(PrintableText(slot.interface), interfaceWidth) + "  " + Pad(mac, kMacWidth) + "  ";
    const std::string instruction = PrintableText(slot.view.instruction);
    lines.push_back(Render({{head},
                            {instruction, StateColour(slot.view.state)},
                            {std::string(kInstructionWidth - std::min(kInstructionWidth - 1, instruction.size()), ' ')},
                            {Joined({SlotDetail(slot, key), Serials(slot.view)})}},
                           colour, width));
  }

  if (snapshot.halt.halted) {
    lines.push_back(Render({{"STATION HALTED: " + PrintableText(snapshot.halt.reason), kRed},
                            {"  press r to resume (or pelk station --ack-station)"}},
                           colour, width));
  }
  if (snapshot.aborting) {
    lines.push_back(Render({{"aborting: units in progress stop now", kRed}}, colour, width));
  } else if (snapshot.draining && !snapshot.finished) {
    lines.push_back(Render({{"draining: units in progress finish, none starts; Ctrl-C again aborts", kAmber}},
                           colour, width));
  }
  return lines;
}

std::string StationEventLine(const station::StationEvent &event, const std::string &clock) {
  const std::string who = event.slot.empty() ? std::string("station") : "slot " + PrintableText(event.slot);
  const std::string warning = event.kind == station::StationEvent::Kind::Warning ? "warning: " : "";
  return clock + " " + who + ": " + warning + PrintableText(event.text);
}

std::string ClockOfDay(std::int64_t utcMs) {
  const std::time_t seconds = static_cast<std::time_t>(utcMs / 1000);
  // Only the engine's thread formats times, so localtime's shared buffer is safe.
  const std::tm *local = std::localtime(&seconds);
  if (local == nullptr) return "--:--:--";
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local->tm_hour, local->tm_min, local->tm_sec);
  return text;
}

}  // namespace pelk::app
