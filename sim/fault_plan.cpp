/*
 * Turns texts such as late:B@3:200 into Fault values and tells which of them hit a given request.
 * ParseFault splits the text at its colons, finds the kind and its argument limits in a table,
 * checks the command, the request number and the arguments, and writes *fault only when all of
 * them pass. FaultPlan::For then picks by command and count, without chance. Chance comes in
 * through separate draw methods, each with its own generator, so draws of one sort do not shift
 * those of another.
 */
#include "fault_plan.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pelk::sim {

namespace {

// The limits count the parts after the command, so jitter:B:5:20 has two. Two names may share a
// kind, as lose and lose-reply do.
struct KindName {
  const char *name;
  FaultKind kind;
  int minArgs;
  int maxArgs;
};

constexpr KindName kKinds[] = {
    {"drop", FaultKind::Drop, 0, 0},       {"reply", FaultKind::Reply, 1, 1},
    {"short", FaultKind::Short, 1, 1},     {"corrupt", FaultKind::Corrupt, 2, 2},
    {"empty", FaultKind::Empty, 0, 0},     {"late", FaultKind::Late, 1, 2},
    {"dup", FaultKind::Duplicate, 0, 0},   {"foreign", FaultKind::Foreign, 0, 1},
    {"big", FaultKind::Big, 0, 0},         {"lose", FaultKind::Lose, 1, 1},
    {"noerase", FaultKind::NoErase, 0, 0}, {"lose-reply", FaultKind::Lose, 1, 1},
    {"drop-request", FaultKind::DropRequest, 0, 0},
    {"lose-request", FaultKind::LoseRequest, 1, 1},
    {"nowrite", FaultKind::NoWrite, 0, 1},
    {"commit", FaultKind::Commit, 2, 2},   {"jitter", FaultKind::Jitter, 2, 2},
    {"tail", FaultKind::Tail, 2, 2},       {"every", FaultKind::Every, 2, 2},
    {"dups", FaultKind::Dups, 1, 3},
    {"dup-request", FaultKind::DupRequest, 0, 3},
    {"link", FaultKind::Link, 1, 1},
};

constexpr unsigned kMaxDelayMs = 3600000;

constexpr char kCommands[] = "QPbeABgE*";
// Also has 'X', which gets no reply and so leaves nothing for a reply fault to act on.
constexpr char kRequestCommands[] = "XQPbeABgE*";

bool ParsePercent(const std::string &text, double *percent) {
  char *end = nullptr;
  *percent = std::strtod(text.c_str(), &end);
  // A "nan", which strtod reads, fails too, as it compares false with any number.
  return !text.empty() && *end == '\0' && *percent >= 0 && *percent <= 100;
}

// Empty parts are kept, so there is always a parts[0], even for empty text, and "late:" gives
// "late" and "". For the last part pos is npos, and substr stops at the end of the text.
std::vector<std::string> Split(const std::string &s, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t pos = s.find(sep, start);
    parts.push_back(s.substr(start, pos - start));
    if (pos == std::string::npos) return parts;
    start = pos + 1;
  }
}

bool ParseNumber(const std::string &text, unsigned long max, unsigned *value) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  // strtoul reports overflow through errno but does not reset it, so an old error would spoil a
  // good number.
  errno = 0;
  char *end = nullptr;
  // Base 0 takes the notation from the prefix: 256 and 0x100 are the same, and 010 is 8.
  const unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > max) return false;
  *value = static_cast<unsigned>(v);
  return true;
}

// Two digits make a byte, so 0d0a gives 0D 0A. Empty text succeeds with no bytes; an odd length is
// refused.
bool ParseHexBytes(const std::string &text, std::vector<unsigned char> *bytes) {
  if (text.size() % 2 != 0) return false;
  bytes->clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const std::string pair = text.substr(i, 2);
    char *end = nullptr;
    // Tested first because strtoul would also take pairs such as "+1" or "0x".
    if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
        !std::isxdigit(static_cast<unsigned char>(pair[1])))
      return false;
    bytes->push_back(static_cast<unsigned char>(std::strtoul(pair.c_str(), &end, 16)));
  }
  return true;
}

// LO:HI of a copy's delay at parts[from], parts[from + 1].
bool ParseDelayRange(const std::vector<std::string> &parts, std::size_t from, Fault *f) {
  return ParseNumber(parts[from], kMaxDelayMs, &f->value) &&
         ParseNumber(parts[from + 1], kMaxDelayMs, &f->value2) && f->value <= f->value2;
}

// K:MS of a periodic delay at parts[2], parts[3]; the period takes the place of @K.
bool ParsePeriod(const std::vector<std::string> &parts, Fault *f) {
  return f->k == 0 && ParseNumber(parts[2], 0xFFFFFFFFul, &f->value) && f->value > 0 &&
         ParseNumber(parts[3], kMaxDelayMs, &f->value2);
}

}  // namespace

bool ParseFault(const std::string &text, Fault *fault, std::string *error) {
  std::vector<std::string> parts = Split(text, ':');
  const KindName *kind = nullptr;
  for (const KindName &k : kKinds) {
    if (parts[0] == k.name) kind = &k;
  }
  if (kind == nullptr) {
    *error = "unknown fault kind in '" + text + "'";
    return false;
  }
  // A link carries every reply: it names no command.
  if (kind->kind == FaultKind::Link) parts.insert(parts.begin() + 1, "*");
  // By now link:20 has become link, *, 20, so its argument is at parts[2] like that of the other
  // kinds.
  if (parts.size() < 2) {
    *error = "fault '" + text + "' names no command";
    return false;
  }
  const int args = static_cast<int>(parts.size()) - 2;
  // The cases below index parts without a check of their own and rely on this: a minimum of 2
  // means parts[3] exists. A new kind needs limits that match what its case reads.
  if (args < kind->minArgs || args > kind->maxArgs) {
    *error = "wrong number of arguments in fault '" + text + "'";
    return false;
  }
  Fault f;
  f.kind = kind->kind;
  const std::string target = parts[1];
  const std::size_t at = target.find('@');
  const std::string cmd = target.substr(0, at);
  const char *commands = ActsOnRequest(f.kind) ? kRequestCommands : kCommands;
  // The size test must come first: for empty text cmd[0] is the NUL, which strchr finds at the end
  // of the list.
  if (cmd.size() != 1 || std::strchr(commands, cmd[0]) == nullptr) {
    *error = "unknown command '" + cmd + "' in fault '" + text + "'";
    return false;
  }
  f.command = cmd[0];
  // Number 0 is refused because a k of 0 means every request in FaultPlan::For.
  if (at != std::string::npos && (!ParseNumber(target.substr(at + 1), 0xFFFFFFFFul, &f.k) || f.k == 0)) {
    *error = "bad request number in fault '" + text + "' (counts from 1)";
    return false;
  }
  bool ok = true;
  switch (f.kind) {
    case FaultKind::Reply:
      ok = ParseHexBytes(parts[2], &f.bytes);
      break;
    case FaultKind::Foreign:
      ok = args == 0 || ParseHexBytes(parts[2], &f.bytes);
      break;
    case FaultKind::Late:
      // late:CMD:K:MS is every:CMD:K:MS.
      if (args == 2) {
        // Stored as Every, so the device has one path for periodic delays.
        f.kind = FaultKind::Every;
        ok = ParsePeriod(parts, &f);
      } else {
        ok = ParseNumber(parts[2], 0x7FFFFFFF, &f.value);
      }
      break;
    case FaultKind::Short:
    case FaultKind::Link:
      ok = ParseNumber(parts[2], 0x7FFFFFFF, &f.value);
      break;
    case FaultKind::Corrupt:
      ok = f.command == 'g' && ParseNumber(parts[2], 0xFFFF, &f.value) &&
           ParseNumber(parts[3], 0xFF, &f.value2);
      break;
    case FaultKind::Lose:
    case FaultKind::LoseRequest:
      // A percentage applies to every request of the command, so it cannot be joined with @K.
      ok = ParsePercent(parts[2], &f.percent) && f.k == 0;
      break;
    case FaultKind::NoErase:
      ok = f.command == 'e';
      break;
    case FaultKind::NoWrite:
      ok = f.command == 'B' && (args == 0 || ParsePercent(parts[2], &f.percent));
      break;
    case FaultKind::Commit:
      ok = f.command == 'B' && ParseNumber(parts[2], 0xFFFF, &f.value) && f.value > 0 &&
           ParseNumber(parts[3], kMaxDelayMs, &f.value2);
      break;
    case FaultKind::Jitter:
      ok = ParseDelayRange(parts, 2, &f);
      break;
    case FaultKind::Tail:
      ok = ParsePercent(parts[2], &f.percent) && ParseNumber(parts[3], kMaxDelayMs, &f.value);
      break;
    case FaultKind::Every:
      ok = ParsePeriod(parts, &f);
      break;
    case FaultKind::Dups:
      // The delay range is given whole or not at all; two arguments would be a LO without its HI.
      ok = f.k == 0 && args != 2 && ParsePercent(parts[2], &f.percent) &&
           (args == 1 || ParseDelayRange(parts, 3, &f));
      break;
    case FaultKind::DupRequest:
      ok = args != 2 && (args == 0 || ParsePercent(parts[2], &f.percent)) &&
           (args < 3 || ParseDelayRange(parts, 3, &f));
      break;
    default:
      break;
  }
  if (!ok) {
    *error = "bad argument in fault '" + text + "'";
    return false;
  }
  *fault = f;
  return true;
}

// A '*' fault compares its number with nth, counted over all commands, the others with k, counted
// per command: drop:*@5 hits the fifth request of all, drop:B@5 the fifth B. The hits keep the
// order of the plan, on which the result of combined reply faults depends.
std::vector<Fault> FaultPlan::For(unsigned char command, unsigned k, unsigned nth) const {
  std::vector<Fault> hits;
  for (const Fault &f : faults_) {
    if (f.command == '*' ? f.k == 0 || f.k == nth
                         : f.command == command && (f.k == 0 || f.k == k))
      hits.push_back(f);
  }
  return hits;
}

bool FaultPlan::Uses(FaultKind kind) const {
  for (const Fault &f : faults_) {
    if (f.kind == kind) return true;
  }
  return false;
}

namespace {
// The number drawn is at least 0 and below 100, so 0 percent never hits and 100 percent always
// does.
bool Draw(std::mt19937 &random, double percent) {
  return std::uniform_real_distribution<double>(0.0, 100.0)(random) < percent;
}
}  // namespace

bool FaultPlan::Lose(double percent) { return Draw(random_, percent); }
bool FaultPlan::LoseRequest(double percent) { return Draw(requestRandom_, percent); }
bool FaultPlan::SkipWrite(double percent) { return Draw(writeRandom_, percent); }
bool FaultPlan::Tail(double percent) { return Draw(tailRandom_, percent); }
bool FaultPlan::Duplicate(double percent) { return Draw(dupRandom_, percent); }
bool FaultPlan::DuplicateRequest(double percent) { return Draw(dupRequestRandom_, percent); }

// Both ends can be drawn. lo must not be above hi, which ParseDelayRange checks.
unsigned FaultPlan::Jitter(unsigned lo, unsigned hi) {
  return std::uniform_int_distribution<unsigned>(lo, hi)(jitterRandom_);
}
unsigned FaultPlan::DuplicateDelay(unsigned lo, unsigned hi) {
  return std::uniform_int_distribution<unsigned>(lo, hi)(dupDelayRandom_);
}
unsigned FaultPlan::DuplicateRequestDelay(unsigned lo, unsigned hi) {
  return std::uniform_int_distribution<unsigned>(lo, hi)(dupRequestDelayRandom_);
}

}  // namespace pelk::sim
