#!/usr/bin/env bash
# pelk's benchmarks against pelk-sim, seeded, each driver in a namespace pair
# of its own (needs root):
#   1. loss in each direction at 1, 5 and 10 %, pelk and flasher-cli, against
#      the lossless run, and pelk again with a device whose 'A' takes its
#      address (pelk-sim --seek on; pelk --seek auto where pelk has it);
#   2. lying and misbehaving devices;
#   3. scale: 1, 8, 32 and 64 devices with a 1 ms reply delay and with none,
#      eight devices to each pelk-sim (and 64 in one pelk-sim beside them),
#      and the lossless single-device run against its floor;
#   4. timing: slow and late devices (page commits, every k-th reply late,
#      jitter, a heavy tail, duplicates with loss), each row its runs as that
#      many devices in one pelk-sim and one pelk, after the same devices'
#      delay-free run;
#   5. a long link: every reply 20 ms later (link:20) over a full old flash,
#      lossless and at 1 % loss each way, pelk and flasher-cli, and pelk
#      again with a device that seeks;
#   6. a receive queue of one request (1 ms each): pelk, and beside it the
#      reference pelk of PELK_BENCH_REFERENCE (e.g. a build of the engine
#      with one request under way), one at a time, alternating.
# Each table is followed by its goals, each with its figure and met or not.
# The timed runs of 3 and 4 go one at a time; the runs of 1 and 2 mostly wait
# on their timers, so they go in shards side by side. The tables go to
# standard output, the per-run lines to the log directory;
# bench/PELK_RESULTS.md holds the latest figures.
#
#   sudo bench/pelk_bench.sh [--quick] [--table loss|lying|scale|timing|link|queue]... [BUILD_DIR [LOG_DIR]]
#   bench/pelk_bench.sh --report [--table ...]... BUILD_DIR LOG_DIR
#
# --report runs nothing: it prints the tables of the runs in LOG_DIR.
# --table runs only the tables named (default all; loss includes nothing
# else). --quick makes few runs of each: 10 per loss rate, 5 per lying kind,
# 1 per scale, 3 for the floor, 5 per timing row, 3 per link rate, 5 per
# queue program.
# Sizes (environment, over the defaults and --quick): PELK_BENCH_LOSS_RUNS
# (runs per rate of each program, default 100), PELK_BENCH_LOSS10_RUNS (at
# 10 %, whose runs are slow; default the same), PELK_BENCH_LYING_RUNS (per
# kind, default 50), PELK_BENCH_SCALE_RUNS (default 3), PELK_BENCH_FLOOR_RUNS
# (default 10), PELK_BENCH_TIMING_RUNS (per row, default 30),
# PELK_BENCH_TIMING_ROWS (row ids, default all: `pelk-bench timing-rows`),
# PELK_BENCH_LINK_RUNS (per rate of each program, default 10),
# PELK_BENCH_QUEUE_RUNS (per program, default 10),
# PELK_BENCH_SHARDS (drivers side by side per rate, default 10),
# PELK_BENCH_RUN_BOUND_S (a run past it counts as a hang, default 600).
# The exit status is 1 when any run was a false success, a wrong backup, a
# hang or a crash.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
report=0
tables=()
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1; shift ;;
    --report) report=1; shift ;;
    --table)
      case ${2:-} in
        loss|lying|scale|timing|link|queue) tables+=("$2"); shift 2 ;;
        *) echo "--table takes loss, lying, scale, timing, link or queue" >&2; exit 2 ;;
      esac ;;
    *) break ;;
  esac
done
[ ${#tables[@]} -gt 0 ] || tables=(loss lying scale timing link queue)
wanted() { [[ " ${tables[*]} " == *" $1 "* ]]; }
measure() { [ $report = 0 ] && wanted "$1"; }

build=${1:-build}
[ $report = 0 ] || [ -d "${2:-}" ] || { echo "--report needs BUILD_DIR and LOG_DIR" >&2; exit 2; }
logs=${2:-$(mktemp -d /tmp/pelk-bench.XXXXXX)}
mkdir -p "$logs"
driver=$(realpath "$build/bin/pelk-bench")
[ -x "$driver" ] || { echo "missing $driver (cmake --build $build --target pelk-bench)" >&2; exit 1; }
[ $report = 1 ] || [ "$(id -u)" -eq 0 ] || { echo "run as root: it makes network namespaces" >&2; exit 1; }

if [ $quick = 1 ]; then
  defaults=(10 5 1 3 5 3 5)
else
  defaults=(100 50 3 10 30 10 10)
fi
loss_runs=${PELK_BENCH_LOSS_RUNS:-${defaults[0]}}
lying_runs=${PELK_BENCH_LYING_RUNS:-${defaults[1]}}
scale_runs=${PELK_BENCH_SCALE_RUNS:-${defaults[2]}}
floor_runs=${PELK_BENCH_FLOOR_RUNS:-${defaults[3]}}
timing_runs=${PELK_BENCH_TIMING_RUNS:-${defaults[4]}}
link_runs=${PELK_BENCH_LINK_RUNS:-${defaults[5]}}
queue_runs=${PELK_BENCH_QUEUE_RUNS:-${defaults[6]}}
loss10_runs=${PELK_BENCH_LOSS10_RUNS:-$loss_runs}
timing_rows=${PELK_BENCH_TIMING_ROWS:-$("$driver" timing-rows | cut -f1)}
shards=${PELK_BENCH_SHARDS:-10}

# sharded SHARDS NAME RUNS ARGS...: RUNS runs of `pelk-bench ARGS... COUNT`
# split into SHARDS drivers started in the background, each from its own seed.
pids=()
sharded() {
  local n=$1 name=$2 runs=$3 shard first=1 count
  shift 3
  for shard in $(seq "$n"); do
    count=$(( runs / n + (shard <= runs % n ? 1 : 0) ))
    [ "$count" -gt 0 ] || continue
    PELK_BENCH_FIRST_SEED=$first "$driver" "$@" "$count" >"$logs/$name.$shard" &
    pids+=($!)
    first=$(( first + count ))
  done
}

if measure scale; then
  echo "timed runs, one at a time..." >&2
  "$driver" probe >"$logs/floor"
  "$driver" loss pelk 0 "$floor_runs" >>"$logs/floor"
  # Eight devices to each pelk-sim, as a fleet's devices each answer on
  # their own; 64 in one pelk-sim beside them, whose one thread then takes
  # a share of the time.
  for delay in 1 0; do
    for devices in 1 8 32 64; do
      "$driver" scale "$devices" "$delay" "$scale_runs" 8 >>"$logs/scale"
    done
    "$driver" scale 64 "$delay" "$scale_runs" 64 >>"$logs/scale"
  done
fi
if measure queue; then
  echo "a receive queue of one, one at a time..." >&2
  for seed in $(seq "$queue_runs"); do
    PELK_BENCH_FIRST_SEED=$seed "$driver" queue pelk 1 >>"$logs/queue"
    [ -z "${PELK_BENCH_REFERENCE:-}" ] || PELK_BENCH_FIRST_SEED=$seed "$driver" queue ref 1 >>"$logs/queue"
  done
fi
if measure timing; then
  echo "timing rows, one at a time..." >&2
  for row in $timing_rows; do
    echo "  $row" >&2
    "$driver" timing "$row" "$timing_runs" >>"$logs/timing"
  done
fi

wait_all() {
  local pid status=0
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  pids=()
  [ $status = 0 ] || { echo "a driver failed; see $logs" >&2; exit 1; }
}

# The quick rates first, with few drivers, so their times see little load;
# then the slow ones and the lying devices, whose runs mostly wait.
if measure loss; then
  echo "lossless and 1 % runs..." >&2
  for rate in 0 1; do
    sharded 2 "loss-pelk-$rate" "$loss_runs" loss pelk "$rate"
    sharded 2 "loss-seek-$rate" "$loss_runs" loss-seek pelk "$rate"
    sharded 4 "loss-cli-$rate" "$loss_runs" loss cli "$rate"
  done
  wait_all
  echo "5 and 10 % runs..." >&2
  for rate in 5 10; do
    runs=$loss_runs
    [ "$rate" != 10 ] || runs=$loss10_runs
    sharded "$shards" "loss-pelk-$rate" "$runs" loss pelk "$rate"
    sharded "$shards" "loss-seek-$rate" "$runs" loss-seek pelk "$rate"
    sharded "$shards" "loss-cli-$rate" "$runs" loss cli "$rate"
  done
fi
if measure link; then
  echo "a long link, lossless and at 1 %..." >&2
  [ ${#pids[@]} = 0 ] || wait_all  # the loss runs first: these are timed against each other
  for rate in 0 1; do
    sharded 2 "link-pelk-$rate" "$link_runs" link pelk 20 "$rate"
    sharded 2 "link-seek-$rate" "$link_runs" link-seek pelk 20 "$rate"
    sharded 2 "link-cli-$rate" "$link_runs" link cli 20 "$rate"
  done
fi
if measure lying; then
  echo "the lying devices..." >&2
  while IFS= read -r kind; do
    "$driver" lying "$kind" "$lying_runs" >"$logs/lying.${kind// /-}" &
    pids+=($!)
  done < <("$driver" kinds)
fi
[ ${#pids[@]} = 0 ] || wait_all

table() {  # kind, files
  local kind=$1
  shift
  { cat "$@" 2>/dev/null || true; } | "$driver" table "$kind"  # a table not run: no rows
}
goals() {  # kind, files: the goals table
  echo
  echo "| goal | wanted | measured | met |"
  echo "|---|---|---|---|"
  table "$@"
}
loss_header() {
  echo "| program | runs of | runs | success | reported failure | false success | hang or crash | median s | median vs lossless | worst s | worst vs median | median requests | median timeouts | median retransmissions | median requests per command | median waited ms per cause | seek (report; median resumes and probe requests) |"
  echo "|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|---|---|---|"
}
echo "Per-run lines: $logs"
if wanted loss; then
  echo
  echo "## 1. Loss in each direction"
  echo
  loss_header
  table loss "$logs"/loss-pelk-{0,1,5,10}.* "$logs"/loss-seek-{0,1,5,10}.* "$logs"/loss-cli-{0,1,5,10}.*
  goals loss-goals "$logs"/loss-*
fi
if wanted lying; then
  echo
  echo "## 2. Lying and misbehaving devices"
  echo
  echo "| kind | runs | success | reported failure | false success | hang or crash | median s | median requests | median timeouts | first run's faults |"
  echo "|---|--:|--:|--:|--:|--:|--:|--:|--:|---|"
  table lying "$logs"/lying.*
fi
if wanted scale; then
  echo
  echo "## 3. Scale"
  echo
  echo "| devices | pelk-sims | reply delay | runs | runs all verified | median wall s | vs one device | max RSS MB | median CPU s | requests (all devices) | timeouts |"
  echo "|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|"
  table scale "$logs/scale"
  echo
  echo "Lossless single device against its floor (pause + requests x round trip):"
  echo
  echo "| runs | median wall ms | requests | round trip us | pause ms | floor ms | ratio |"
  echo "|--:|--:|--:|--:|--:|--:|--:|"
  table floor "$logs/floor"
  goals scale-goals "$logs/scale"
fi
if wanted timing; then
  echo
  echo "## 4. Timing"
  echo
  echo "| row | runs | success | failed, hang or crash | false success | wrong backup | median s | median delay-free s | median added s | ratio | ratio of successes |"
  echo "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|"
  table timing "$logs/timing"
  goals timing-goals "$logs/timing"
fi

if wanted link; then
  echo
  echo "## 5. A long link (link:20), full old flash"
  echo
  loss_header
  table loss "$logs"/link-pelk-{0,1}.* "$logs"/link-seek-{0,1}.* "$logs"/link-cli-{0,1}.*
  goals link-goals "$logs"/link-*
fi
if wanted queue; then
  echo
  echo "## 6. A receive queue of one request, 1 ms each"
  echo
  loss_header
  table loss "$logs/queue"
  goals queue-goals "$logs/queue"
fi

! grep -hE '^(RUN|TIMING) .*\| (false-success|wrong-backup|hang|crash) \|' "$logs"/* >&2
