#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan, UBSan) into a build dir of
# their own and runs each from its committed seeds for a bounded time. A
# crash, a sanitizer report or a failed check ends the script with status 1
# and leaves the input under <build>/fuzz-work/<target>/.
#   tests/fuzz/run-fuzz.sh [TARGET...]
#   PELK_FUZZ_SECONDS   seconds per target (default 60)
#   PELK_FUZZ_BUILD     build dir (default build-fuzz)
#   PELK_FUZZ_JOBS      targets run at once (default: the machine's cores)
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${PELK_FUZZ_SECONDS:-60}
build=${PELK_FUZZ_BUILD:-build-fuzz}
all=(hex_console_fuzzer hex_window_fuzzer backup_roundtrip_fuzzer snmp_walk_fuzzer
     icmp_check_fuzzer link_wait_fuzzer sim_device_fuzzer snmp_agent_fuzzer)
targets=("${all[@]}")
[ $# -gt 0 ] && targets=("$@")

# Debian's clang and its libFuzzer runtime.
for p in clang libclang-rt-14-dev; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    [ "$(id -u)" -eq 0 ] || { echo "run-fuzz.sh: $p is missing; run as root to install it" >&2; exit 1; }
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends clang libclang-rt-14-dev
    break
  fi
done

CC=clang CXX=clang++ cmake -S . -B "$build" -DPELK_FUZZ=ON -DPELK_BUILD_GUI=OFF \
  -DPELK_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

# Each target runs in a process of its own, several at once (the machine's
# cores, at most PELK_FUZZ_JOBS): the time per target stays what it is, the
# wall time shrinks on a machine with more than one core.
jobs=${PELK_FUZZ_JOBS:-$(nproc)}
fuzz_one() {
  local t=$1 work="$build/fuzz-work/$1" maxLen=4096
  rm -rf "$work"
  mkdir -p "$work/corpus"
  [ "$t" = backup_roundtrip_fuzzer ] && maxLen=57344
  # Output of the code under test is closed (fd mask 3); libFuzzer and the
  # sanitizers still report on their own descriptor.
  if "$build/bin/$t" "$work/corpus" "tests/fuzz/corpus/$t" \
      -max_total_time="$seconds" -max_len="$maxLen" -timeout=10 -rss_limit_mb=2048 \
      -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$work/" >"$work/log" 2>&1; then
    echo ok >"$work/result"
  else
    echo "FAILED: see $work/log" >"$work/result"
  fi
}
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_one "$t" &
  running=$((running + 1))
done
wait

status=0
printf '%-24s %12s %8s %8s %s\n' target executions cov ft result
for t in "${targets[@]}"; do
  work="$build/fuzz-work/$t"
  result=$(cat "$work/result" 2>/dev/null || echo "FAILED: no result in $work")
  [ "$result" = ok ] || status=1
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$work/log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$work/log" | tail -1 | cut -d' ' -f2)
  printf '%-24s %12s %8s %8s %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$result"
  [ "$result" = ok ] || tail -40 "$work/log"
done
exit $status
