#!/usr/bin/env bash
# Full console runs of flasher-cli against pelk-sim on a namespace pair, each
# timed beside its floor: the 500 ms reboot pause plus the run's exchanges
# times the round trip measured on the same pair.
#
#   sudo bench/console_run_bench.sh [BIN_DIR] [RUNS]
#   sudo CLI="windows/wine-run.sh build-win/bin/flasher-cli.exe" bench/console_run_bench.sh
#
# BIN_DIR holds flasher-cli, pelk-sim and pelk-rtt-probe (default build/bin);
# it builds nothing. CLI, when set, is the command (a runner and a program)
# to time in place of BIN_DIR/flasher-cli: the Windows program under Wine. A 56 KiB image is written over a device whose flash is
# full (no erased block), so the read-back is complete. Block sizes 64, 256
# and 1020; each is run RUNS times (default 5) and the median is reported.
set -euo pipefail
cd "$(dirname "$0")/.."

bin=$(realpath "${1:-build/bin}")
runs=${2:-5}
read -r -a cli <<<"${CLI:-$bin/flasher-cli}"
for i in "${!cli[@]}"; do [ -e "${cli[$i]}" ] && cli[$i]=$(realpath "${cli[$i]}"); done
for program in pelk-sim pelk-rtt-probe; do
  [ -x "$bin/$program" ] || { echo "missing $bin/$program (build first)" >&2; exit 1; }
done
[ -e "${cli[-1]}" ] || { echo "missing ${cli[-1]} (build first)" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "run as root: it makes network namespaces" >&2; exit 1; }
command -v srec_cat >/dev/null || { echo "srec_cat (Debian srecord) is needed" >&2; exit 1; }

host_ns=pelk-bench-host
dev_ns=pelk-bench-dev
host_addr=198.19.254.1
dev_addr=198.19.254.2
image_size=57344
reboot_pause_ms=500
out=$(mktemp -d /tmp/pelk-bench.XXXXXX)
sim_pid=

cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  ip netns del "$host_ns" 2>/dev/null || true
  ip netns del "$dev_ns" 2>/dev/null || true
  rm -rf "$out"
}
trap cleanup EXIT
ip netns del "$host_ns" 2>/dev/null || true
ip netns del "$dev_ns" 2>/dev/null || true

# Two namespaces joined by a veth pair: nothing routes anywhere else.
ip netns add "$host_ns"
ip netns add "$dev_ns"
ip link add pelk-bench-h netns "$host_ns" type veth peer name pelk-bench-d netns "$dev_ns"
ip -n "$host_ns" addr add "$host_addr/24" dev pelk-bench-h
ip -n "$dev_ns" addr add "$dev_addr/24" dev pelk-bench-d
for ns in "$host_ns" "$dev_ns"; do
  ip -n "$ns" link set lo up
done
ip -n "$host_ns" link set pelk-bench-h up
ip -n "$dev_ns" link set pelk-bench-d up

# The image and the old flash: repeating text, never an erased block.
srec_cat -generate 0 $image_size -repeat-string "PELK bench image " \
  -o "$out/image.hex" -intel -address-length=2
srec_cat -generate 0 $image_size -repeat-string "old flash content " \
  -o "$out/old.hex" -intel -address-length=2

start_sim() {  # block size
  rm -f "$out/ready"
  cp "$out/old.hex" "$out/flash.hex"
  ip netns exec "$dev_ns" "$bin/pelk-sim" --addr "$dev_addr" --block-size "$1" \
    --flash "$out/flash.hex" --save "$out/saved.hex" --ready-file "$out/ready" >/dev/null &
  sim_pid=$!
  for _ in $(seq 500); do [ -e "$out/ready" ] && return 0; sleep 0.01; done
  echo "pelk-sim did not start" >&2
  exit 1
}

stop_sim() {
  kill "$sim_pid"
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
}

now_ns() { date +%s%N; }

start_sim 256
rtt=$(ip netns exec "$host_ns" "$bin/pelk-rtt-probe" "$dev_addr" 5000)
stop_sim
rtt_us=$(sed -n 's/.*median_us=\([0-9.]*\).*/\1/p' <<<"$rtt")

echo "program: ${cli[*]}"
echo "round trip on the pair: $rtt"
printf '%-10s %10s %12s %12s %8s\n' "block" "exchanges" "run ms" "floor ms" "ratio"
for block in 64 256 1020; do
  # Q P b A, the read-back, e A, the write blocks, E.
  read_blocks=$(( 0xE000 / block ))
  write_blocks=$(( (image_size + block - 1) / block ))
  exchanges=$(( 4 + read_blocks + 2 + write_blocks + 1 ))
  times=()
  for _ in $(seq "$runs"); do
    start_sim "$block"
    mkdir -p "$out/work" && rm -f "$out/work"/*
    t0=$(now_ns)
    if ! (cd "$out/work" && ip netns exec "$host_ns" "${cli[@]}" "$out/image.hex" "$dev_addr" \
            >"$out/run.log" 2>&1); then
      echo "flasher-cli failed at block size $block:" >&2
      cat "$out/run.log" >&2
      exit 1
    fi
    t1=$(now_ns)
    stop_sim
    times+=($(( (t1 - t0) / 1000 )))
  done
  median_us=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  awk -v b="$block" -v x="$exchanges" -v run="$median_us" -v rtt="$rtt_us" -v pause="$reboot_pause_ms" \
    'BEGIN { floor = pause + x * rtt / 1000; printf "%-10s %10d %12.1f %12.1f %8.3f\n", b, x, run / 1000, floor, run / 1000 / floor }'
done
