#include "pelk_bench_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "pelk/device_session.h"
#include "pelk_bench_plan.h"

namespace pelk::bench {

namespace {

struct RunLine {
  std::string program, group, outcome, faults, seek;
  double wallS = 0, cpuS = 0, rssKb = 0, requests = 0, retransmissions = 0, timeouts = 0;
  int verified = 0, devices = 0;
  std::map<std::string, double> counts;  // the report's further counts by name
};

// The " | "-separated fields of line from start on.
std::vector<std::string> Fields(const std::string &line, std::size_t start) {
  // On the last field bar is npos, and substr cuts the oversized length at the end of the line. A
  // line that ends in " | " yields an empty last field.
  std::vector<std::string> f;
  for (;;) {
    const std::size_t bar = line.find(" | ", start);
    f.push_back(line.substr(start, bar - start));
    if (bar == std::string::npos) return f;
    start = bar + 3;
  }
}

// "RUN program | group | seed N | outcome | W s | cpu C s | rss R kB |
//  requests Q | retransmissions T | timeouts O | verified V/D | faults |
//  counts NAME=N,... | seek S", the last two "-" when the report had none
//  (and missing from older lines).
bool Parse(const std::string &line, RunLine *run) {
  if (line.rfind("RUN ", 0) != 0) return false;
  const std::vector<std::string> f = Fields(line, 4);
  if (f.size() < 11) return false;
  run->program = f[0];
  run->group = f[1];
  run->outcome = f[3];
  run->faults = f.size() > 11 ? f[11] : "";
  if (f.size() > 12 && f[12].rfind("counts ", 0) == 0 && f[12] != "counts -") {
    std::size_t start = 7;
    for (;;) {
      const std::size_t comma = f[12].find(',', start);
      const std::string pair = f[12].substr(start, comma - start);
      const std::size_t equals = pair.find('=');
      if (equals != std::string::npos) run->counts[pair.substr(0, equals)] = std::atof(pair.c_str() + equals + 1);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  if (f.size() > 13 && f[13].rfind("seek ", 0) == 0 && f[13] != "seek -") run->seek = f[13].substr(5);
  return std::sscanf(f[4].c_str(), "%lf", &run->wallS) == 1 &&
         std::sscanf(f[5].c_str(), "cpu %lf", &run->cpuS) == 1 &&
         std::sscanf(f[6].c_str(), "rss %lf", &run->rssKb) == 1 &&
         std::sscanf(f[7].c_str(), "requests %lf", &run->requests) == 1 &&
         std::sscanf(f[8].c_str(), "retransmissions %lf", &run->retransmissions) == 1 &&
         std::sscanf(f[9].c_str(), "timeouts %lf", &run->timeouts) == 1 &&
         std::sscanf(f[10].c_str(), "verified %d/%d", &run->verified, &run->devices) == 2;
}

// Works on its own copy, so the caller's order is kept. An even count takes the mean of the middle
// two: 1, 2, 3, 10 gives 2.5.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// snprintf cuts a longer number to the buffer.
std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

struct Group {
  std::vector<RunLine> runs;
  int Count(const std::string &outcome) const {
    return static_cast<int>(std::count_if(runs.begin(), runs.end(),
                                          [&](const RunLine &r) { return r.outcome == outcome; }));
  }
  int Bad() const { return Count("hang") + Count("crash"); }
  double MedianOf(double RunLine::*field) const {
    std::vector<double> v;
    for (const RunLine &r : runs) v.push_back(r.*field);
    return Median(v);
  }
  double MaxOf(double RunLine::*field) const {
    double most = 0;
    for (const RunLine &r : runs) most = std::max(most, r.*field);
    return most;
  }
  // "name n, ..." of the medians over the runs of the report's counts
  // whose names start with prefix ("requests_by_command.", "waited_ms.",
  // "seek_"), the prefix left out; "-" when none.
  std::string MedianCounts(const std::string &prefix) const {
    std::map<std::string, std::vector<double>> names;
    for (const RunLine &r : runs) {
      for (const auto &[name, n] : r.counts) {
        if (name.rfind(prefix, 0) == 0) names[name.substr(prefix.size())].push_back(n);
      }
    }
    std::string text;
    for (auto &[name, n] : names) {
      n.resize(runs.size(), 0.0);  // a run that left it out counted 0
      char part[128];
      std::snprintf(part, sizeof part, "%s%s %.0f", text.empty() ? "" : ", ", name.c_str(), Median(n));
      text += part;
    }
    return text.empty() ? "-" : text;
  }
  // " (N by order)": the median of the timeouts a later read's reply ended,
  // when the report counts them.
  std::string LostByOrder() const {
    std::vector<double> n;
    for (const RunLine &r : runs) {
      const auto it = r.counts.find("lost_by_order");
      if (it != r.counts.end()) n.push_back(it->second);
    }
    if (n.empty()) return "";
    n.resize(runs.size(), 0.0);
    return " (" + Fixed(Median(n), 0) + " by order)";
  }
  // The seek values the runs' reports gave, and the medians of its seek_
  // counts; "-" when none.
  std::string Seeks() const {
    std::map<std::string, int> count;
    for (const RunLine &r : runs) {
      if (!r.seek.empty()) ++count[r.seek];
    }
    std::string text;
    for (const auto &[seek, n] : count) text += (text.empty() ? "" : ", ") + seek + " " + std::to_string(n);
    if (text.empty()) return "-";
    const std::string counts = MedianCounts("seek_");
    return counts == "-" ? text : text + "; median " + counts;
  }
};


// The lossless group a loss group is measured against: "link 20 ms" for
// "link 20 ms, loss 1 % each way", "lossless, seeking device" for "loss 1 %
// each way, seeking device"; a group without loss is its own.
std::string LosslessOf(std::string group) {
  std::string device;
  const std::size_t seeking = group.find(kSeekingDevice);
  if (seeking != std::string::npos) {
    device = kSeekingDevice;
    group.erase(seeking, device.size());
  }
  const std::size_t at = group.find(", loss ");
  if (at != std::string::npos) return group.substr(0, at) + device;
  return (group.rfind("loss ", 0) == 0 ? std::string("lossless") : group) + device;
}

// A base of 0 stands for "no such group" and prints "-" where a division would give no usable
// figure.
std::string Ratio(double value, double base) { return base > 0 ? Fixed(value / base, 2) + " x" : "-"; }

// "TIMING group | seed S | outcome | T s | base B s | added A ms | backup X | faults"
struct TimingLine {
  std::string group, outcome;
  double seconds = 0, baseS = 0, addedMs = 0;
};

// The seed and the backup field are not kept, since a wrong backup shows in the outcome. A
// trailing error field is ignored.
bool ParseTiming(const std::string &line, TimingLine *run) {
  if (line.rfind("TIMING ", 0) != 0) return false;
  const std::vector<std::string> f = Fields(line, 7);
  if (f.size() < 7) return false;
  run->group = f[0];
  run->outcome = f[2];
  return std::sscanf(f[3].c_str(), "%lf s", &run->seconds) == 1 &&
         std::sscanf(f[4].c_str(), "base %lf s", &run->baseS) == 1 &&
         std::sscanf(f[5].c_str(), "added %lf ms", &run->addedMs) == 1;
}

// One goal's row: what, the goal, the figure, met or not (or why unknown).
void Goal(std::ostream &out, const std::string &what, const std::string &goal, const std::string &figure,
          const std::string &met) {
  out << "| " << what << " | " << goal << " | " << figure << " | " << met << " |\n";
}
std::string Met(bool met) { return met ? "met" : "not met"; }

// The TIMING lines by group, in the order first seen.
struct TimingGroups {
  std::vector<std::string> order;
  std::map<std::string, std::vector<TimingLine>> runs;
};

TimingGroups ReadTiming(std::istream &in) {
  TimingGroups groups;
  std::string line;
  while (std::getline(in, line)) {
    TimingLine run;
    if (!ParseTiming(line, &run)) continue;
    if (groups.runs.count(run.group) == 0) groups.order.push_back(run.group);
    groups.runs[run.group].push_back(run);
  }
  return groups;
}

// One row per group: outcomes, median times, and the median over its runs
// (all, and those that succeeded: a failed run may end before the delays
// do) of time / (the same device's delay-free time + the delay its faults
// added).
void PrintTimingTable(const TimingGroups &groups, std::ostream &out) {
  for (const std::string &group : groups.order) {
    const std::vector<TimingLine> &runs = groups.runs.at(group);
    std::vector<double> seconds, base, added, ratios, successRatios;
    std::map<std::string, int> count;
    for (const TimingLine &r : runs) {
      seconds.push_back(r.seconds);
      base.push_back(r.baseS);
      added.push_back(r.addedMs / 1000);
      const double expected = r.baseS + r.addedMs / 1000;
      if (expected > 0) ratios.push_back(r.seconds / expected);
      if (expected > 0 && r.outcome == "success") successRatios.push_back(r.seconds / expected);
      ++count[r.outcome];
    }
    out << "| " << group << " | " << runs.size() << " | " << count["success"] << " | "
        << count["failure"] + count["hang"] + count["crash"] << " | " << count["false-success"]
        << " | " << count["wrong-backup"] << " | " << Fixed(Median(seconds), 2) << " | "
        << Fixed(Median(base), 2) << " | " << Fixed(Median(added), 2) << " | "
        << (ratios.empty() ? std::string("-") : Fixed(Median(ratios), 2) + " x") << " | "
        << (successRatios.empty() ? std::string("-") : Fixed(Median(successRatios), 2) + " x")
        << " |\n";
  }
}

// The rows that must carry every run (late replies while the device goes
// on, request duplicates): all succeed, none falsely, no wrong backup.
void PrintTimingGoals(const TimingGroups &groups, std::ostream &out) {
  for (const TimingRow &row : TimingRows()) {
    if (!row.strict || groups.runs.count(row.group) == 0) continue;
    std::map<std::string, int> count;
    for (const TimingLine &r : groups.runs.at(row.group)) ++count[r.outcome];
    const int runs = static_cast<int>(groups.runs.at(row.group).size());
    Goal(out, row.group, "100 % success, 0 false successes, 0 wrong backups",
         std::to_string(count["success"]) + " of " + std::to_string(runs) + ", " +
             std::to_string(count["false-success"]) + ", " + std::to_string(count["wrong-backup"]),
         Met(count["success"] == runs && count["false-success"] == 0 && count["wrong-backup"] == 0));
  }
}

// The RUN lines by program and group, in the order first seen.
struct RunGroups {
  std::vector<std::string> order;  // program "\n" group
  std::map<std::string, Group> groups;
  std::string probe;
  double probeUs = 0;

  const Group *Find(const std::string &program, const std::string &group) const {
    const auto it = groups.find(program + "\n" + group);
    return it == groups.end() ? nullptr : &it->second;
  }
  double MedianWall(const std::string &program, const std::string &group) const {
    const Group *g = Find(program, group);
    return g == nullptr ? 0.0 : g->MedianOf(&RunLine::wallS);
  }
};

RunGroups ReadRuns(std::istream &in) {
  RunGroups runs;
  std::string line;
  while (std::getline(in, line)) {
    RunLine run;
    if (line.rfind("PROBE ", 0) == 0) {
      runs.probe = line.substr(6);
      const std::size_t at = line.find("median_us=");
      if (at != std::string::npos) runs.probeUs = std::atof(line.c_str() + at + 10);
    }
    if (!Parse(line, &run)) continue;
    const std::string key = run.program + "\n" + run.group;
    if (runs.groups.count(key) == 0) runs.order.push_back(key);
    runs.groups[key].runs.push_back(run);
  }
  return runs;
}

// A ratio goal "what: figure / base <= most": a row when both were measured.
void RatioGoal(std::ostream &out, const std::string &what, double figure, double base, double most) {
  if (figure <= 0 || base <= 0) return;
  char limit[32];
  std::snprintf(limit, sizeof limit, "≤ %g x", most);
  Goal(out, what, limit,
       Fixed(figure / base, 2) + " x (" + Fixed(figure, 2) + " s / " + Fixed(base, 2) + " s)",
       Met(figure <= most * base));
}

// No false success (nor hang or crash) in any run of the programs' groups
// that start with prefix ("" for all).
void SafetyGoal(std::ostream &out, const RunGroups &runs, const std::string &what,
                const std::vector<std::string> &programs, const std::string &prefix = "") {
  int all = 0, bad = 0;
  for (const auto &[key, g] : runs.groups) {
    const RunLine &first = g.runs.front();
    if (std::find(programs.begin(), programs.end(), first.program) == programs.end()) continue;
    if (first.group.rfind(prefix, 0) != 0) continue;
    all += static_cast<int>(g.runs.size());
    bad += g.Count("false-success") + g.Bad();
  }
  if (all > 0)
    Goal(out, what, "0 false successes, hangs or crashes", std::to_string(bad) + " in " + std::to_string(all),
         Met(bad == 0));
}

// The loss goals: pelk's median against its lossless run, without and with
// a seeking device; the worst run at 5 % against the median.
void PrintLossGoals(const RunGroups &runs, std::ostream &out) {
  const struct {
    const char *rate;
    double without, with;
  } goals[] = {{"1", 1.2, 1.1}, {"5", 2.5, 1.5}, {"10", 6, 2.5}};
  for (const std::string device : {"", kSeekingDevice}) {
    const std::string label = device.empty() ? "device without seek" : "seeking device";
    for (const auto &goal : goals) {
      const std::string group = "loss " + std::string(goal.rate) + " % each way" + device;
      RatioGoal(out, std::string("pelk, loss ") + goal.rate + " % each way, " + label + ": median vs lossless",
                runs.MedianWall("pelk", group), runs.MedianWall("pelk", LosslessOf(group)),
                device.empty() ? goal.without : goal.with);
    }
    const Group *five = runs.Find("pelk", "loss 5 % each way" + device);
    if (five != nullptr)
      RatioGoal(out, "pelk, loss 5 % each way, " + label + ": worst run vs median", five->MaxOf(&RunLine::wallS),
                five->MedianOf(&RunLine::wallS), 2);
  }
  SafetyGoal(out, runs, "pelk, every loss run", {"pelk"});
}

// The long link: pelk against flasher-cli (whose device never seeks for
// it), and at 1 % against pelk's own lossless run there.
void PrintLinkGoals(const RunGroups &runs, std::ostream &out) {
  for (const auto &[key, g] : runs.groups) {
    const RunLine &first = g.runs.front();
    if (first.program != "pelk" || first.group.rfind("link ", 0) != 0 || first.group.find(", loss ") != std::string::npos)
      continue;
    std::string link = first.group, device;
    const std::size_t seeking = link.find(kSeekingDevice);
    if (seeking != std::string::npos) {
      device = kSeekingDevice;
      link.erase(seeking, device.size());
    }
    const std::string lossy = link + ", loss 1 % each way" + device;
    RatioGoal(out, "pelk (backup, write, verify) vs flasher-cli (backup, write), " + first.group,
              runs.MedianWall("pelk", first.group), runs.MedianWall("flasher-cli", link), 0.7);
    RatioGoal(out, "pelk, " + lossy + " vs pelk lossless there", runs.MedianWall("pelk", lossy),
              runs.MedianWall("pelk", first.group), 1.5);
  }
  SafetyGoal(out, runs, "pelk, every link run", {"pelk"}, "link ");
}

// A receive queue of one: pelk no slower than the reference (the engine
// with one request under way).
void PrintQueueGoals(const RunGroups &runs, std::ostream &out) {
  const std::string group = QueueRuns(1, 1).front().group;
  const double pelk = runs.MedianWall("pelk", group);
  bool compared = false;
  for (const auto &[key, g] : runs.groups) {
    const RunLine &first = g.runs.front();
    if (first.group != group || first.program == "pelk") continue;
    RatioGoal(out, "pelk vs " + first.program + ", " + group, pelk, g.MedianOf(&RunLine::wallS), 1);
    compared = true;
  }
  if (!compared && pelk > 0)
    Goal(out, "pelk, " + group, "no slower than the reference", Fixed(pelk, 2) + " s",
         "no reference run (PELK_BENCH_REFERENCE)");
  const Group *g = runs.Find("pelk", group);
  if (g != nullptr)
    Goal(out, "pelk, " + group + ": every run succeeds", "all",
         std::to_string(g->Count("success")) + " of " + std::to_string(g->runs.size()),
         Met(g->Count("success") == static_cast<int>(g->runs.size())));
}

void PrintScaleGoals(const RunGroups &runs, std::ostream &out) {
  double rssKb = 0;
  for (int delay : {1, 0}) {
    const std::string d = std::to_string(delay);
    RatioGoal(out, "64 devices vs one, reply delay " + d + " ms",
              runs.MedianWall("pelk", "64 devices, delay " + d + " ms, 8 pelk-sims"),
              runs.MedianWall("pelk", "1 devices, delay " + d + " ms, 1 pelk-sim"), 1.5);
  }
  for (const auto &[key, g] : runs.groups) rssKb = std::max(rssKb, g.MaxOf(&RunLine::rssKb));
  if (rssKb > 0) Goal(out, "peak memory, any run", "≤ 20 MB", Fixed(rssKb / 1024, 1) + " MB", Met(rssKb <= 20 * 1024));
}

}  // namespace

int PrintTable(const std::string &kind, std::istream &in, std::ostream &out) {
  if (kind == "timing" || kind == "timing-goals") {
    const TimingGroups groups = ReadTiming(in);
    if (kind == "timing") PrintTimingTable(groups, out);
    else PrintTimingGoals(groups, out);
    return 0;
  }
  const RunGroups runs = ReadRuns(in);
  if (kind == "loss-goals" || kind == "link-goals" || kind == "queue-goals" || kind == "scale-goals") {
    if (kind == "loss-goals") PrintLossGoals(runs, out);
    if (kind == "link-goals") PrintLinkGoals(runs, out);
    if (kind == "queue-goals") PrintQueueGoals(runs, out);
    if (kind == "scale-goals") PrintScaleGoals(runs, out);
    return 0;
  }
  if (kind != "loss" && kind != "lying" && kind != "scale" && kind != "floor") return 2;
  for (const std::string &key : runs.order) {
    const Group &g = runs.groups.at(key);
    const RunLine &first = g.runs.front();
    const double wall = g.MedianOf(&RunLine::wallS);
    const std::string count = std::to_string(g.runs.size());
    if (kind == "loss") {
      out << "| " << first.program << " | " << first.group << " | " << count << " | "
          << g.Count("success") << " | " << g.Count("failure") << " | " << g.Count("false-success")
          << " | " << g.Bad() << " | " << Fixed(wall, 2) << " | "
          << Ratio(wall, runs.MedianWall(first.program, LosslessOf(first.group))) << " | "
          << Fixed(g.MaxOf(&RunLine::wallS), 2) << " | " << Ratio(g.MaxOf(&RunLine::wallS), wall) << " | "
          << Fixed(g.MedianOf(&RunLine::requests), 0) << " | "
          << Fixed(g.MedianOf(&RunLine::timeouts), 0) << g.LostByOrder() << " | "
          << Fixed(g.MedianOf(&RunLine::retransmissions), 0) << " | "
          << g.MedianCounts("requests_by_command.") << " | " << g.MedianCounts("waited_ms.") << " | "
          << g.Seeks() << " |\n";
    } else if (kind == "lying") {
      out << "| " << first.group << " | " << count << " | " << g.Count("success") << " | "
          << g.Count("failure") << " | " << g.Count("false-success") << " | " << g.Bad() << " | "
          << Fixed(wall, 2) << " | " << Fixed(g.MedianOf(&RunLine::requests), 0) << " | "
          << Fixed(g.MedianOf(&RunLine::timeouts), 0) << " | `" << first.faults << "` |\n";
    } else if (kind == "scale") {
      int devices = 0, delay = 0, sims = 1;  // runs from before the split had one pelk-sim
      std::sscanf(first.group.c_str(), "%d devices, delay %d ms, %d pelk-sim", &devices, &delay, &sims);
      const int allVerified = static_cast<int>(std::count_if(
          g.runs.begin(), g.runs.end(),
          [](const RunLine &r) { return r.outcome == "success" && r.verified == r.devices; }));
      out << "| " << devices << " | " << sims << " | " << delay << " ms | " << count << " | " << allVerified
          << " | " << Fixed(wall, 3) << " | "
          << Ratio(wall, runs.MedianWall(first.program, "1 devices, delay " + std::to_string(delay) + " ms, 1 pelk-sim"))
          << " | " << Fixed(g.MaxOf(&RunLine::rssKb) / 1024, 1) << " | "
          << Fixed(g.MedianOf(&RunLine::cpuS), 3) << " | "
          << Fixed(g.MedianOf(&RunLine::requests), 0) << " | "
          << Fixed(g.MedianOf(&RunLine::timeouts), 0) << " |\n";
    } else {
      const int pauseMs = SessionPolicy().rebootPauseMs;
      const double requests = g.MedianOf(&RunLine::requests);
      const double floorMs = pauseMs + requests * runs.probeUs / 1000;
      out << "| " << count << " | " << Fixed(wall * 1000, 1) << " | " << Fixed(requests, 0)
          << " | " << Fixed(runs.probeUs, 1) << " | " << pauseMs << " | " << Fixed(floorMs, 1)
          << " | " << Ratio(wall * 1000, floorMs) << " |\n";
    }
  }
  if (kind == "floor" && !runs.probe.empty()) out << "\nRound trip: " << runs.probe << "\n";
  return 0;
}

}  // namespace pelk::bench
