// The station window's message catalogue: every text it shows, in English
// and Russian (UTF-8). Russian is the default, as in flasher-gui. Texts with
// a %s or %d are printf formats whose arguments are ours or are passed as
// "%s" arguments; text from devices and files is never a format.
#pragma once

#include <initializer_list>
#include <string>

namespace pelk::stationgui {

enum class StationText {
  // The tile's instruction per state.
  InsertUnit,
  Working,
  Pass,
  Fail,
  AlreadyProgrammed,
  SlotHalted,
  Absent,
  NotRunning,
  // The tile's other lines.
  Attempt,          // %d
  TimeLeft,         // %s: "1:05"
  Acknowledge,      // %d: the slot's key
  Acknowledging,
  AcknowledgeNoKey, // for slots past 9, which have no key
  Details,
  Retransmissions,  // %u
  Timeouts,         // %u
  Step,             // %s
  Error,            // %s
  Serial,           // %s
  NextSerial,       // %s: scanned for the next unit
  NoMac,
  // The session's and the slot's steps, as the engine names them.
  StepReboot,
  StepProgramming,
  StepBlockSize,
  StepReadBack,
  StepBackup,
  StepErase,
  StepWrite,
  StepVerify,
  StepRestart,
  StepDone,
  StepBootCheck,
  StepPower,
  StepSerial,
  // The header.
  Station,          // %s
  ImageVersion,     // %s
  ImageHash,        // %s
  ImageNotPinned,
  ImagePinOverridden,
  CountPass,
  CountFail,
  CountSkipped,
  CountAborted,     // shown only when a unit was aborted
  FirstPassYield,
  UnitsPerHour,
  Expected,
  OfExpected,       // %d of %d
  NoFigure,
  // The controls.
  Start,
  Stop,
  StopNow,
  ShowLog,
  FailureSound,
  SerialField,
  ResumeStation,
  // The station's state, under the header.
  StateLoading,
  StateReady,
  StateStarting,
  StateRunning,
  StateDraining,
  StateAborting,
  StateFinished,    // %d: the exit status
  // Halts and errors.
  StationHalted,    // %s
  StationHaltTakesItsOwnAck,
  CannotOpenConfig, // %s
  CannotStart,      // %s
  NoConfig,
  AnotherStation,   // %s
  EventsDropped,    // %u
  WindowTitle,
  CloseWhileRunning,
  CloseAfterUnits,
  KeepWorking,
  // Engineering mode.
  EngTitle,
  EngUntitled,
  MenuFile,
  MenuNew,
  MenuOpen,
  MenuRecent,
  MenuSave,
  MenuSaveAs,
  MenuQuit,
  StationId,
  ImageFile,
  Browse,
  ImagePin,
  PinImage,
  LogFolder,
  LogPer,
  PerDay,
  PerLot,
  Lot,
  Backups,
  BackupFolder,
  BootTimeLimit,
  BootIcmp,
  BootSnmp,
  Community,
  SlotFailsInRow,
  StationFailsInRow,
  PresenceAnswers,
  PresenceWindow,
  ProbeInterval,
  LeaveSilence,
  Reflash,
  ExpectUnits,
  AttemptsPerUnit,
  Slots,
  SlotName,
  SlotInterface,
  SlotAddress,
  SlotPowerOff,
  SlotPowerOn,
  SlotPowerLimit,
  AddSlot,
  RemoveSlot,
  SectionImage,
  SectionLog,
  SectionBoot,
  SectionRules,
  Saved,            // %s
  NotSaved,         // %s
  Opened,           // %s
  SaveChanges,
  Count,            // the number of texts, not a text
};

// The text in Russian or English; empty for a number outside the catalogue.
const char *Text(StationText text, bool russian);

// The text with each %s, %d or %u replaced by the next of values, in order
// ("%%" is a "%"). Only the catalogue's text is scanned for these: a value
// is put in as it is, whatever it holds.
std::string Fill(StationText text, bool russian, std::initializer_list<std::string> values);

// The catalogue's text for a step as the engine names it ("write", "boot
// check", ...); false for a name it does not know.
bool StepText(const char *engineStep, StationText *text);

}  // namespace pelk::stationgui
