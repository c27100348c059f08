#include "pelk_bench_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "pelk/device_session.h"

namespace pelk::bench {

namespace {

struct RunLine {
  std::string program, group, outcome, faults;
  double wallS = 0, cpuS = 0, rssKb = 0, requests = 0, retransmissions = 0, timeouts = 0;
  int verified = 0, devices = 0;
};

// The " | "-separated fields of line from start on.
std::vector<std::string> Fields(const std::string &line, std::size_t start) {
  std::vector<std::string> f;
  for (;;) {
    const std::size_t bar = line.find(" | ", start);
    f.push_back(line.substr(start, bar - start));
    if (bar == std::string::npos) return f;
    start = bar + 3;
  }
}

// "RUN program | group | seed N | outcome | W s | cpu C s | rss R kB |
//  requests Q | retransmissions T | timeouts O | verified V/D | faults"
bool Parse(const std::string &line, RunLine *run) {
  if (line.rfind("RUN ", 0) != 0) return false;
  const std::vector<std::string> f = Fields(line, 4);
  if (f.size() < 11) return false;
  run->program = f[0];
  run->group = f[1];
  run->outcome = f[3];
  run->faults = f.size() > 11 ? f[11] : "";
  return std::sscanf(f[4].c_str(), "%lf", &run->wallS) == 1 &&
         std::sscanf(f[5].c_str(), "cpu %lf", &run->cpuS) == 1 &&
         std::sscanf(f[6].c_str(), "rss %lf", &run->rssKb) == 1 &&
         std::sscanf(f[7].c_str(), "requests %lf", &run->requests) == 1 &&
         std::sscanf(f[8].c_str(), "retransmissions %lf", &run->retransmissions) == 1 &&
         std::sscanf(f[9].c_str(), "timeouts %lf", &run->timeouts) == 1 &&
         std::sscanf(f[10].c_str(), "verified %d/%d", &run->verified, &run->devices) == 2;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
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
};

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The lossless group a loss group is measured against: "link 20 ms" for
// "link 20 ms, loss 1 % each way", else "lossless".
std::string LosslessOf(const std::string &group) {
  const std::size_t at = group.find(", loss ");
  return at == std::string::npos ? (group.rfind("link ", 0) == 0 ? group : "lossless") : group.substr(0, at);
}

std::string Ratio(double value, double base) { return base > 0 ? Fixed(value / base, 2) + " x" : "-"; }

// "TIMING group | seed S | outcome | T s | base B s | added A ms | backup X | faults"
struct TimingLine {
  std::string group, outcome;
  double seconds = 0, baseS = 0, addedMs = 0;
};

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

// One row per group: outcomes, median times, and the median over its runs
// (all, and those that succeeded: a failed run may end before the delays
// do) of time / (the same device's delay-free time + the delay its faults
// added).
void PrintTimingTable(std::istream &in, std::ostream &out) {
  std::vector<std::string> order;
  std::map<std::string, std::vector<TimingLine>> groups;
  std::string line;
  while (std::getline(in, line)) {
    TimingLine run;
    if (!ParseTiming(line, &run)) continue;
    if (groups.count(run.group) == 0) order.push_back(run.group);
    groups[run.group].push_back(run);
  }
  for (const std::string &group : order) {
    const std::vector<TimingLine> &runs = groups[group];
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

}  // namespace

int PrintTable(const std::string &kind, std::istream &in, std::ostream &out) {
  if (kind == "timing") {
    PrintTimingTable(in, out);
    return 0;
  }
  std::vector<std::string> order;
  std::map<std::string, Group> groups;
  double probeUs = 0;
  std::string probe, line;
  while (std::getline(in, line)) {
    RunLine run;
    if (line.rfind("PROBE ", 0) == 0) {
      probe = line.substr(6);
      const std::size_t at = line.find("median_us=");
      if (at != std::string::npos) probeUs = std::atof(line.c_str() + at + 10);
    }
    if (!Parse(line, &run)) continue;
    const std::string key = run.program + "\n" + run.group;
    if (groups.count(key) == 0) order.push_back(key);
    groups[key].runs.push_back(run);
  }
  const auto base = [&](const std::string &program, const std::string &group) {
    const auto it = groups.find(program + "\n" + group);
    return it == groups.end() ? 0.0 : it->second.MedianOf(&RunLine::wallS);
  };
  for (const std::string &key : order) {
    const Group &g = groups[key];
    const RunLine &first = g.runs.front();
    const double wall = g.MedianOf(&RunLine::wallS);
    const std::string runs = std::to_string(g.runs.size());
    if (kind == "loss") {
      out << "| " << first.program << " | " << first.group << " | " << runs << " | "
          << g.Count("success") << " | " << g.Count("failure") << " | " << g.Count("false-success")
          << " | " << g.Bad() << " | " << Fixed(wall, 2) << " | "
          << Ratio(wall, base(first.program, LosslessOf(first.group))) << " | "
          << Fixed(g.MedianOf(&RunLine::requests), 0) << " | "
          << Fixed(g.MedianOf(&RunLine::timeouts), 0) << " | "
          << Fixed(g.MedianOf(&RunLine::retransmissions), 0) << " |\n";
    } else if (kind == "lying") {
      out << "| " << first.group << " | " << runs << " | " << g.Count("success") << " | "
          << g.Count("failure") << " | " << g.Count("false-success") << " | " << g.Bad() << " | "
          << Fixed(wall, 2) << " | " << Fixed(g.MedianOf(&RunLine::requests), 0) << " | "
          << Fixed(g.MedianOf(&RunLine::timeouts), 0) << " | `" << first.faults << "` |\n";
    } else if (kind == "scale") {
      int devices = 0, delay = 0;
      std::sscanf(first.group.c_str(), "%d devices, delay %d ms", &devices, &delay);
      const int allVerified = static_cast<int>(std::count_if(
          g.runs.begin(), g.runs.end(),
          [](const RunLine &r) { return r.outcome == "success" && r.verified == r.devices; }));
      out << "| " << devices << " | " << delay << " ms | " << runs << " | " << allVerified << " | "
          << Fixed(wall, 3) << " | "
          << Ratio(wall, base(first.program, "1 devices, delay " + std::to_string(delay) + " ms"))
          << " | " << Fixed(g.MaxOf(&RunLine::rssKb) / 1024, 1) << " | "
          << Fixed(g.MedianOf(&RunLine::cpuS), 3) << " | "
          << Fixed(g.MedianOf(&RunLine::requests), 0) << " | "
          << Fixed(g.MedianOf(&RunLine::timeouts), 0) << " |\n";
    } else if (kind == "floor") {
      const int pauseMs = SessionPolicy().rebootPauseMs;
      const double requests = g.MedianOf(&RunLine::requests);
      const double floorMs = pauseMs + requests * probeUs / 1000;
      out << "| " << runs << " | " << Fixed(wall * 1000, 1) << " | " << Fixed(requests, 0)
          << " | " << Fixed(probeUs, 1) << " | " << pauseMs << " | " << Fixed(floorMs, 1)
          << " | " << Ratio(wall * 1000, floorMs) << " |\n";
    } else {
      return 2;
    }
  }
  if (kind == "floor" && !probe.empty()) out << "\nRound trip: " << probe << "\n";
  return 0;
}

}  // namespace pelk::bench
