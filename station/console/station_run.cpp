/*
 * Runs the station command from parsed options to exit status. An acknowledgement only writes a
 * request file and returns. Otherwise the configuration and image are loaded, the engine is opened
 * and its Run goes to a worker thread, while the main thread polls keys and interrupts and passes
 * them on as engine calls. The atomic flag ended tells the main loop that the run is over; then
 * the worker is joined, the terminal restored and the record stream finished.
 */
#include "station_run.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "interrupts.h"
#include "key_reader.h"
#include "log_storage.h"
#include "operator_keys.h"
#include "pelk/printable_text.h"
#include "record_stream.h"
#include "station_engine.h"
#include "station_setup.h"
#include "station_view.h"
#include "terminal.h"

namespace pelk::app {
namespace {

using station::StationEngine;

constexpr int kInputPollMs = 50;
constexpr int kOtherLines = 6;  // the header, a halt or drain line, the cursor's
constexpr int kStreamFinishMs = 10000;  // for a --json-lines reader to take the last records

// Returns the status as well, so a caller can report and leave in one statement.
int Refused(const std::string &text) {
  std::fprintf(stderr, "pelk station: %s\n", text.c_str());
  return station::kStationRefused;
}

int Acknowledge(const StationCommand &command) {
  std::string folder, what, error;
  if (!AcknowledgementOf(command, &folder, &what, &error)) return Refused(error);
  const std::string file = station::AckFilePath(folder);
  const bool written = command.ackStation ? station::RequestStationAcknowledge(file, &error)
                                          : station::RequestAcknowledge(file, what, &error);
  if (!written) return Refused(error);
  // The temporary strings behind these c_str() calls live until the end of the printf statement,
  // so the pointers stay valid for it.
  std::printf("pelk station: acknowledgement of %s written to %s\n",
              command.ackStation ? "the station's halt" : ("slot " + PrintableText(what)).c_str(),
              PrintableText(file).c_str());
  return station::kStationAllPassed;
}

// Called on the main thread while Run is busy on the worker, so what it calls in the engine must
// allow for that.
void Carry(StationEngine &engine, const OperatorCommand &command) {
  switch (command.kind) {
    case OperatorCommand::Kind::AcknowledgeSlot:
      engine.Acknowledge(command.slot);
      break;
    case OperatorCommand::Kind::AcknowledgeStation:
      engine.AcknowledgeStation();
      break;
    case OperatorCommand::Kind::Drain:
      engine.Drain();
      break;
    case OperatorCommand::Kind::Abort:
      engine.Abort();
      break;
    case OperatorCommand::Kind::SetSerial:
      engine.SetSerial(command.slot, command.serial);
      break;
    case OperatorCommand::Kind::None:
      break;
  }
}

// The picture is redrawn in place only on a terminal tall enough for it.
bool LiveView(std::FILE *view, std::size_t slots) {
  if (!IsTerminal(view)) return false;
  const int rows = TerminalRows(view);
  // A height of 0 does not rule the picture out. Otherwise 6 slots need 12 rows, and a 24-row
  // terminal has room for up to 18.
  return rows == 0 || slots + kOtherLines <= static_cast<std::size_t>(rows);
}

}  // namespace

int RunStation(const StationCommand &command) {
  IgnoreBrokenPipes();
  if (command.Acknowledges()) return Acknowledge(command);

  std::string error;
  station::StationConfig config;
  if (!StationConfigOf(command, &config, &error)) return Refused(error);
  auto image = std::make_shared<station::StationImage>();
  if (!station::LoadStationImage(config.imagePath, config.pinnedSha256, image.get(), &error)) return Refused(error);
  image->pinOverridden = config.pinOverridden;

  station::EngineSettings settings;
  settings.identity = {config.stationId, station::HostName(), PELK_VERSION};
  settings.once = command.once;
  settings.onceWaitMs = command.waitS * 1000;
  // Declared before the engine, and so destroyed after it: settings hands over only a bare
  // pointer.
  std::unique_ptr<station::RecordStream> stream;
  if (command.jsonLines) stream = std::make_unique<station::RecordStream>(station::StandardOutputSink());
  settings.jsonLines = stream.get();
  // With --json-lines standard output carries only records; when they go to
  // the same terminal as the view, the picture cannot be redrawn over them.
  std::FILE *view = command.jsonLines ? stderr : stdout;
  const bool live = LiveView(view, config.slots.size()) && !(command.jsonLines && IsTerminal(stdout));
  const std::unique_ptr<station::StationObserver> console =
      MakeStationConsole(view, live, live && ColourWanted(std::getenv("NO_COLOR")));

  // Copied before config is moved into the engine. The order is kept, because digit keys choose
  // slots by position.
  std::vector<std::string> slotNames;
  for (const station::SlotConfig &slot : config.slots) slotNames.push_back(slot.name);
  StationEngine engine(std::move(config), image, settings, *console);
  // Opened before the signal handlers and the key reader are set up, so a refusal here leaves the
  // terminal as it was.
  if (!engine.Open(&error)) return Refused(error);

  InterruptWatch interrupts;
  std::unique_ptr<KeyReader> keys = OpenKeyReader();
  std::atomic<bool> ended{false};
  // Not atomic: the worker writes it, and the main thread reads it only after join.
  int status = station::kStationRefused;
  std::thread worker = StartUninterrupted([&] {
    status = engine.Run();
    ended.store(true);
    interrupts.RunEnded();
  });

  OperatorControl control(slotNames);
  int interruptsTaken = 0;
  bool closeTaken = false;
  while (!ended.load()) {
    std::string pressed;
    if (keys) {
      // This wait paces the loop: a key ends it early, and an interrupt is noticed after about 50
      // ms at most. Without a key reader the sleep does the same.
      pressed = keys->ReadKeys(kInputPollMs);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(kInputPollMs));
    }
    for (const char key : pressed) Carry(engine, control.OnKey(key));
    // Catches up on the count, so two Ctrl-C within one wait are both taken: the first drains, the
    // second aborts.
    for (; interruptsTaken < interrupts.Interrupts(); ++interruptsTaken) Carry(engine, control.OnInterrupt());
    if (interrupts.Closing() && !closeTaken) {
      closeTaken = true;
      Carry(engine, control.OnClose());
    }
  }
  // The worker's lambda refers to locals of this function, so it must have ended before they go.
  worker.join();
  keys.reset();  // the terminal's own mode back before the shell's prompt
  // Comes after the join, when the run can add no more records. A slow reader gets up to 10
  // seconds; failing that there is a message, but the exit status stays the run's own.
  if (stream && !stream->Finish(kStreamFinishMs)) {
    std::fprintf(stderr, "pelk station: the --json-lines reader did not take the last records; the log %s holds them\n",
                 PrintableText(engine.Snapshot().logFile).c_str());
  }
  return status;
}

}  // namespace pelk::app
