// pelk-bench's tables: the "RUN ..." lines of any number of runs in, one
// markdown row per group out, with medians and the cost of each run
// (requests sent, timeouts waited).
#pragma once

#include <istream>
#include <ostream>
#include <string>

namespace pelk::bench {

// kind: loss, lying, scale or floor (floor also reads the "PROBE" line), or
// timing (from the "TIMING ..." lines); loss-goals, link-goals, queue-goals,
// scale-goals or timing-goals: the goals of those runs, each with its figure
// and met or not.
// Returns 0, or 2 for an unknown kind.
int PrintTable(const std::string &kind, std::istream &in, std::ostream &out);

}  // namespace pelk::bench
