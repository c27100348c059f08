// The seeded soak of both flashers against pelk-sim: which runs there are,
// what the device starts with, and how a run's outcome is named. Each front
// end has a driver of its own (console_soak.cpp, window_soak.cpp); both print
// one line per run, which bench/soak.sh gathers into a table.
#pragma once

#include <string>
#include <vector>

#include "sim_device.h"

namespace pelk::soak {

using Bytes = std::vector<unsigned char>;

struct SoakRun {
  int id = 0;
  std::string group;                // "lose 0.5 %", ..., or the fault kind
  std::vector<std::string> faults;  // --fault arguments
  unsigned seed = 0;                // --seed
  bool foreign = false;             // the fault needs --foreign-addr
};

// Loss runs (lose:*:P for P = 0.5, 1 and 5 %, seeds 1..lossSeeds), then for
// every seeded fault kind faultRuns runs at positions drawn from its seed.
// Ids count from 1 in this order.
std::vector<SoakRun> Plan(int lossSeeds, int faultRuns);

// size bytes of a seeded pattern without an erased (0xFF) byte.
Bytes Pattern(unsigned size, unsigned seed);

// The firmware written and the flash the device starts with: seeded
// patterns without an erased byte, so a skipped erase or a lost block shows.
Bytes Image();
Bytes OldFlash();
constexpr unsigned kFlashSize = 0xE000;

// pelk-sim's options for a run: its faults and seed, the old flash.
testbed::SimOptions SimOptionsFor(const SoakRun &run);

// Intel HEX text of bytes from address 0, as the backup writer writes it.
std::string HexText(const Bytes &bytes);

// True when the device flash holds the image and is erased after it.
bool FlashHoldsImage(const Bytes &flash, const Bytes &image);

// What a flasher's read-back keeps of a device whose flash starts with
// content (erased after it, flashSize bytes in all): full blocks up to the
// first all-0xFF one (kept only when it is the very first), at most
// pelk::kReadBackLimit bytes. A backup must hold exactly this.
Bytes ReadBackOf(const Bytes &content, unsigned flashSize, unsigned blockSize);

// The backups (fw-PREFIX*) in dir, judged against what the read-back keeps.
// Wrong: one holds a byte the old flash does not, or (unless partialOk) is
// not the whole read-back; partialOk lets a run that reported its read-back
// failed leave a backup of the blocks it did read.
enum class Backup { None, Same, Wrong };
Backup JudgeBackups(const std::string &dir, const std::string &prefix, const Bytes &readBack,
                    bool partialOk = false);
const char *BackupName(Backup backup);

enum class Outcome { Success, ReportedFailure, FalseSuccess, WrongBackup, Hang, Crash };
const char *OutcomeName(Outcome outcome);

// "RUN <id> <outcome> <seconds> <group> | <faults>", flushed at once.
void PrintRun(const SoakRun &run, Outcome outcome, double seconds);
// Removes the backup files (fw-*) a run left in dir.
void RemoveBackups(const std::string &dir);

// "START <id>", before a run whose crash would end the driver.
void PrintStart(const SoakRun &run);

// Which runs to make: PELK_SOAK_LOSS_SEEDS, PELK_SOAK_FAULT_RUNS (defaults 2
// and 1) and PELK_SOAK_FROM (first run id, default 1).
struct SoakSettings {
  int lossSeeds = 2;
  int faultRuns = 1;
  int from = 1;
};
SoakSettings SettingsFromEnvironment();

}  // namespace pelk::soak
