/*
 * Turns one slot's snapshot and its latch into the finished strings and values of a tile, keeping
 * nothing between calls. The latch decides which state is shown and the snapshot supplies names
 * and numbers, so the latch must already have taken the same snapshot. Equal input gives equal
 * content, which lets TilePanel compare results and skip needless layout.
 */
#include "tile_content.h"

#include <cstdio>

#include "pelk/printable_text.h"

namespace pelk::stationgui {
namespace {

using station::SlotState;

constexpr const char *kSeparator = u8" · ";

// A step the catalogue does not know still shows, under the engine's own name and escaped.
std::string StepShown(const std::string &engineStep, bool russian) {
  StationText text;
  if (StepText(engineStep.c_str(), &text)) return Text(text, russian);
  return PrintableText(engineStep);
}

}  // namespace

std::string MinutesSeconds(std::int64_t ms) {
  // Negative time counts as zero and part of a second is dropped: 65 999 ms gives "1:05". Minutes
  // do not roll over into hours, so 3 600 000 ms gives "60:00".
  const std::int64_t seconds = ms > 0 ? ms / 1000 : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

TileContent ContentOf(const TileIdentity &identity, const station::SlotSnapshot *slot, const TileLatch &latch,
                      bool russian) {
  TileContent content;
  content.name = PrintableText(identity.name);
  content.link = PrintableText(identity.interface) + kSeparator + PrintableText(identity.address);
  // Without a snapshot the latch is not asked either: no details, no bar and no acknowledgement.
  if (slot == nullptr) {
    content.look = IdleLook();
    content.instruction = Text(content.look.word, russian);
    return content;
  }
  const station::SlotView &view = slot->view;
  const SlotState shown = latch.Shown();
  content.look = LookOf(shown);
  content.instruction = Text(content.look.word, russian);
  if (!view.mac.empty()) content.link = PrintableText(identity.interface) + kSeparator + PrintableText(view.mac);
  if (latch.Halted()) {
    const std::string &reason = latch.HaltReason();
    // When a latched fail covers the halt, the large words speak of the fail, so the note has to
    // say that the slot is halted as well.
    content.note = shown == SlotState::Halted ? reason : std::string(Text(StationText::SlotHalted, russian)) + ": " + reason;
  } else if (!view.nextSerial.empty()) {
    content.note = Fill(StationText::NextSerial, russian, {PrintableText(view.nextSerial)});
  } else if (!view.serial.empty()) {
    content.note = Fill(StationText::Serial, russian, {PrintableText(view.serial)});
  }

  if (shown == SlotState::Working) {
    std::string step = view.step.empty() ? std::string() : StepShown(view.step, russian);
    // A total of zero means no known size: progress stays -1 and nothing is divided by zero.
    if (view.total > 0) {
      content.progress = static_cast<double>(view.done) / static_cast<double>(view.total);
      // Caps a count that overshoots its total. The percentage is cut, not rounded: 3 of 8 is
      // 0.375 and shows as 37 %.
      if (content.progress > 1) content.progress = 1;
      step += " " + std::to_string(static_cast<int>(content.progress * 100)) + " %";
    }
    content.progressText = step;
  }
  if ((shown == SlotState::Working || shown == SlotState::Fail) && view.attempt > 0) {
    content.attemptText = Fill(StationText::Attempt, russian, {std::to_string(view.attempt)});
    // A negative remaining time means there is none to show.
    if (shown == SlotState::Working && slot->remainingMs >= 0) {
      content.attemptText += kSeparator + Fill(StationText::TimeLeft, russian, {MinutesSeconds(slot->remainingMs)});
    }
  }

  content.details.push_back(Fill(StationText::Retransmissions, russian, {std::to_string(slot->retransmissions)}) +
                            kSeparator + Fill(StationText::Timeouts, russian, {std::to_string(slot->timeouts)}));
  if (!slot->lastStep.empty()) {
    content.details.push_back(Fill(StationText::Step, russian, {StepShown(slot->lastStep, russian)}));
  }
  if (!slot->lastError.empty()) {
    content.details.push_back(Fill(StationText::Error, russian, {PrintableText(slot->lastError)}));
  }
  if (!view.serial.empty()) {
    content.details.push_back(Fill(StationText::Serial, russian, {PrintableText(view.serial)}));
  }

  content.acknowledge = latch.MayAcknowledge();
  content.acknowledging = latch.Acknowledging();
  // Pending goes before the key's label, so the button does not invite a second press.
  if (content.acknowledging) {
    content.acknowledgeLabel = Text(StationText::Acknowledging, russian);
  } else if (identity.number >= 1 && identity.number <= 9) {
    content.acknowledgeLabel = Fill(StationText::Acknowledge, russian, {std::to_string(identity.number)});
  } else {
    content.acknowledgeLabel = Text(StationText::AcknowledgeNoKey, russian);
  }
  return content;
}

}  // namespace pelk::stationgui
