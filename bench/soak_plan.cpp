/*
 * Builds a repeatable list of fault-injection runs and supplies what a driver needs to carry out
 * and judge each one. The plan comes first: its runs hold fault strings and a seed, which are then
 * turned into simulator options together with the old flash as hex text. After a run, the device
 * flash is compared with the image, and the backup files on disk with the bytes a read-back should
 * have kept. Everything random comes from generators with computed seeds, so the same settings
 * give the same plan. The run lines are printed from the same run records.
 */
#include "soak_plan.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "pelk/backup_writer.h"
#include "pelk/protocol.h"

namespace pelk::soak {

namespace {

constexpr unsigned kImageSize = 4000;     // 16 blocks of 256, the last one short
constexpr unsigned kOldFlashSize = 6000;  // read back in full before the erase
// Kept as text because each rate goes unchanged into both the fault string and the group name.
const char *const kLossRates[] = {"0.5", "1", "5"};

std::string Hex(const Bytes &bytes) {
  std::string text;
  char pair[3];
  for (unsigned char b : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", b);
    text += pair;
  }
  return text;
}

// One fault of the kind at a position drawn from random. @K stays within the
// requests a run makes of that command, so the fault mostly hits.
SoakRun FaultRun(const std::string &kind, std::mt19937 &random) {
  // Gives 0 to n-1, so n must not be zero. Each call advances the shared generator, so adding,
  // removing or reordering draws changes the values that follow for the same seed.
  auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  const std::string commands = "QPbeABgE";
  const char command = commands[pick(commands.size())];
  // The limits for B and g follow from the sizes above in blocks of 256, rounded up: 4000 bytes
  // make 16 and 6000 make 24.
  const unsigned most = command == 'B' ? 16 : command == 'g' ? 24 : command == 'A' ? 2 : 1;
  // Drawn before the kind is looked at, so kinds that ignore it, such as corrupt and noerase, use
  // up these draws too.
  const std::string at = std::string(1, command) + "@" + std::to_string(1 + pick(most));
  SoakRun run;
  run.group = kind;
  if (kind == "drop" || kind == "empty" || kind == "dup" || kind == "big") {
    run.faults = {kind + ":" + at};
  } else if (kind == "reply") {
    // The bound in pick(6) must match the number of entries here. Hex writes the chosen bytes as
    // digit pairs, so the fifth entry becomes 590010.
    const Bytes choices[] = {{'Y'}, {0x0D}, {0x00}, {'N'}, {'Y', 0x00, 0x10}, {0x0D, 0x0D}};
    run.faults = {"reply:" + at + ":" + Hex(choices[pick(6)])};
  } else if (kind == "short") {
    run.faults = {"short:" + at + ":" + std::to_string(pick(4))};
  } else if (kind == "corrupt") {
    // A byte inside the K-th block read (256 bytes from address 0), so the
    // fault always hits what that read returns.
    const unsigned k = 1 + pick(kImageSize / 256);
    // The offset is absolute: with k = 3 and a draw of 10 it is 2 * 256 + 10 = 522, inside the
    // third block. The last number is 1 to 255, never 0.
    run.faults = {"corrupt:g@" + std::to_string(k) + ":" + std::to_string((k - 1) * 256 + pick(256)) +
                  ":" + std::to_string(1 + pick(255))};
  } else if (kind == "late") {
    run.faults = {"late:" + at + ":" + std::to_string(50 + pick(2500))};
  } else if (kind == "foreign") {
    run.faults = {"foreign:" + at};
    run.foreign = true;
  } else if (kind == "noerase") {
    run.faults = {"noerase:e"};
  }
  run.seed = random();
  return run;
}

}  // namespace

std::vector<SoakRun> Plan(int lossSeeds, int faultRuns) {
  std::vector<SoakRun> runs;
  for (const char *rate : kLossRates) {
    for (int seed = 1; seed <= lossSeeds; ++seed) {
      SoakRun run;
      run.group = std::string("lose ") + rate + " %";
      run.faults = {std::string("lose:*:") + rate};
      run.seed = static_cast<unsigned>(seed);
      runs.push_back(run);
    }
  }
  const char *const kinds[] = {"drop", "reply", "short", "corrupt", "empty", "late",
                               "dup",  "foreign", "big", "noerase"};
  for (const char *kind : kinds) {
    for (int i = 1; i <= faultRuns; ++i) {
      // The growing run count keeps equal values of i apart between kinds. With 2 loss seeds and 1
      // fault run, drop gets 7919 + 6 = 7925 and reply 7926. Changing either count or the order of
      // kinds therefore moves the faults drawn, so a run can be repeated by its id only under the
      // same settings.
      std::mt19937 random(static_cast<unsigned>(i) * 7919u + static_cast<unsigned>(runs.size()));
      runs.push_back(FaultRun(kind, random));
    }
  }
  for (std::size_t i = 0; i < runs.size(); ++i) runs[i].id = static_cast<int>(i) + 1;
  return runs;
}

testbed::SimOptions SimOptionsFor(const SoakRun &run) {
  // Made once, on the first call, since every run starts from the same old flash.
  static const std::string oldFlash = HexText(OldFlash());
  testbed::SimOptions options;
  options.faults = run.faults;
  options.seed = run.seed;
  options.foreign = run.foreign;
  options.initialHex = oldFlash;
  return options;
}

Bytes Pattern(unsigned size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  // The remainder is 0 to 254.
  for (unsigned char &b : bytes) b = static_cast<unsigned char>(random() % 255);  // never 0xFF
  return bytes;
}

// The two seeds must differ, or old flash left in place could pass for the new image.
Bytes Image() { return Pattern(kImageSize, 1); }
Bytes OldFlash() { return Pattern(kOldFlashSize, 2); }

std::string HexText(const Bytes &bytes) {
  char *text = nullptr;
  std::size_t size = 0;
  std::FILE *out = open_memstream(&text, &size);
  if (out == nullptr) return std::string();
  pelk::WriteIntelHex(out, bytes.data(), static_cast<unsigned>(bytes.size()));
  // Closing the stream brings text and size up to date, so it must come before the string is
  // built. The buffer then belongs to the caller and is freed below.
  std::fclose(out);
  std::string hex(text, size);
  std::free(text);
  return hex;
}

bool FlashHoldsImage(const Bytes &flash, const Bytes &image) {
  if (flash.size() != kFlashSize) return false;
  for (std::size_t i = 0; i < flash.size(); ++i) {
    if (flash[i] != (i < image.size() ? image[i] : 0xFF)) return false;
  }
  return true;
}

Bytes ReadBackOf(const Bytes &content, unsigned flashSize, unsigned blockSize) {
  Bytes flash = content;
  flash.resize(std::max<std::size_t>(flash.size(), flashSize), 0xFF);
  Bytes kept;
  for (std::size_t at = 0; at + blockSize <= flash.size() && kept.size() < pelk::kReadBackLimit;
       at += blockSize) {
    const bool erased = std::all_of(flash.begin() + static_cast<long>(at),
                                    flash.begin() + static_cast<long>(at + blockSize),
                                    [](unsigned char b) { return b == 0xFF; });
    // The old flash of 6000 bytes in blocks of 256 shows the rule: the block at 5888 still has 112
    // pattern bytes and is kept with its 0xFF tail, while the one at 6144 is all erased and ends
    // the loop, unless the limit ended it earlier.
    if (erased && at > 0) break;
    kept.insert(kept.end(), flash.begin() + static_cast<long>(at),
                flash.begin() + static_cast<long>(at + blockSize));
    if (erased) break;
  }
  // The loop tests the limit before it adds a block, so the last block can overshoot it.
  if (kept.size() > pelk::kReadBackLimit) kept.resize(pelk::kReadBackLimit);
  return kept;
}

Backup JudgeBackups(const std::string &dir, const std::string &prefix, const Bytes &readBack,
                    bool partialOk) {
  Backup judged = Backup::None;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return judged;
  const std::string start = "fw-" + prefix;
  while (dirent *entry = readdir(d)) {
    const std::string name = entry->d_name;
    // The length test must precede substr, because size() - 5 would wrap around on a shorter name.
    if (name.rfind(start, 0) != 0 || name.size() < 5 || name.substr(name.size() - 5) != ".back")
      continue;
    Bytes saved;
    std::string error;
    const bool loads = sim::ReadHexFile(dir + "/" + name, &saved, &error);
    const bool whole = saved == readBack;
    // The size comparison comes first so that std::equal cannot run past the end of readBack. An
    // empty file that loads counts as a prefix as well.
    const bool prefixOf = saved.size() < readBack.size() &&
                          std::equal(saved.begin(), saved.end(), readBack.begin());
    const bool same = loads && (whole || (partialOk && prefixOf));
    // Wrong sticks: once one backup fails, later good ones cannot turn the verdict back, whatever
    // order readdir returns them in.
    judged = same && judged != Backup::Wrong ? Backup::Same : Backup::Wrong;
  }
  closedir(d);
  return judged;
}

const char *BackupName(Backup backup) {
  switch (backup) {
    case Backup::None: return "none";
    case Backup::Same: return "same";
    case Backup::Wrong: return "wrong";
  }
  return "?";
}

const char *OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Success: return "success";
    case Outcome::ReportedFailure: return "failure";
    case Outcome::FalseSuccess: return "false-success";
    case Outcome::WrongBackup: return "wrong-backup";
    case Outcome::Hang: return "hang";
    case Outcome::Crash: return "crash";
  }
  return "?";
}

void PrintRun(const SoakRun &run, Outcome outcome, double seconds) {
  std::string faults;
  for (const std::string &f : run.faults) faults += (faults.empty() ? "" : " ") + f;
  // The first planned run could print as "RUN 1 success 12.3 lose 0.5 % | lose:*:0.5 seed 1".
  // Group names may contain spaces, so the bar marks where they end.
  std::printf("RUN %d %s %.1f %s | %s seed %u\n", run.id, OutcomeName(outcome), seconds,
              run.group.c_str(), faults.c_str(), run.seed);
  std::fflush(stdout);
}

void PrintStart(const SoakRun &run) {
  std::printf("START %d\n", run.id);
  // Without the flush, a crash could lose the line while it is still in the stdout buffer.
  std::fflush(stdout);
}

void RemoveBackups(const std::string &dir) {
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name.rfind("fw-", 0) == 0) unlink((dir + "/" + name).c_str());
    }
    closedir(d);
  }
}

SoakSettings SettingsFromEnvironment() {
  SoakSettings settings;
  auto read = [](const char *name, int *value) {
    // An unset variable leaves the default in place. Text that does not start with a number reads
    // as 0, which for either count means no runs of that sort.
    if (const char *text = std::getenv(name)) *value = std::atoi(text);
  };
  read("PELK_SOAK_LOSS_SEEDS", &settings.lossSeeds);
  read("PELK_SOAK_FAULT_RUNS", &settings.faultRuns);
  read("PELK_SOAK_FROM", &settings.from);
  return settings;
}

}  // namespace pelk::soak
