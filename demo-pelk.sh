#!/usr/bin/env bash
# Flashes the bundled sample firmware into eight simulated devices at once
# through pelk, with 5 % of the datagrams lost in each direction, and shows
# pelk's report, the backups it wrote and what each device holds now.
# Builds first when build/ has no programs yet. Run as root: it makes two
# network namespaces joined by a veth pair (198.19.1.1 and the devices at
# 198.19.1.10 to .17), so nothing the programs send can leave this machine.
#
#   sudo ./demo-pelk.sh     output and files land in demo-pelk-out/
set -euo pipefail
cd "$(dirname "$0")"

[ "$(id -u)" -eq 0 ] || { echo "demo-pelk.sh: run as root (it makes network namespaces)" >&2; exit 1; }
if [ ! -x build/bin/pelk ] || [ ! -x build/bin/pelk-sim ]; then
  ./setup.sh
fi

devices=8
first=198.19.1.10
out=$PWD/demo-pelk-out
addrs=()
for i in $(seq 0 $((devices - 1))); do addrs+=("198.19.1.$((10 + i))"); done
. tools/demo-pair.sh
demo_pair pelk-demo8 198.19.1.1 "${addrs[@]}"

rm -rf "$out"
mkdir -p "$out/backups"
# The firmware every device runs before the demo.
old=':1000000050454C4B206F6C64206669726D7761724D
:100010006520302E39202D206B65707420696E208C
:10002000746865206261636B75702066696C650039
:00000001FF'
for addr in "${addrs[@]}"; do printf '%s\n' "$old" > "$out/device-$addr.hex"; done

ip netns exec "$dev_ns" build/bin/pelk-sim --addr "$first" --devices "$devices" \
  --flash "$out/device-{addr}.hex" --log "$out/requests-{addr}.log" \
  --fault lose-request:*:5 --fault lose-reply:*:5 --seed 2026 \
  --ready-file "$out/sim.ready" >/dev/null &
sim_pid=$!
for _ in $(seq 500); do [ -e "$out/sim.ready" ] && break; sleep 0.01; done
[ -e "$out/sim.ready" ] || { echo "demo-pelk.sh: pelk-sim did not start" >&2; exit 1; }

echo "== pelk flash sim/sample/pelk-sample.hex ${addrs[*]} --backup-dir backups"
status=0
(cd "$out" && ip netns exec "$host_ns" ../build/bin/pelk flash ../sim/sample/pelk-sample.hex "${addrs[@]}" \
  --backup-dir backups) || status=$?
echo "== exit status $status"

demo_stop_sim

echo "== backups of the old flash (demo-pelk-out/backups):"
ls "$out/backups"
echo "== each device's flash now starts with:"
for addr in "${addrs[@]}"; do echo "$addr  $(head -n 1 "$out/device-$addr.hex")"; done
echo "== requests each device saw: demo-pelk-out/requests-ADDRESS.log"
wc -l "$out"/requests-*.log | tail -n 1
exit "$status"
