#!/usr/bin/env bash
# Flashes the bundled sample firmware into pelk-sim, the simulated device,
# and shows what flasher-cli printed and the backup of the old flash it wrote.
# Builds first when build/ has no programs yet. Run as root: it makes two
# network namespaces joined by a veth pair (198.19.0.1 and 198.19.0.2), so
# nothing the programs send can leave this machine.
#
#   sudo ./demo.sh          output and files land in demo-out/
set -euo pipefail
cd "$(dirname "$0")"

[ "$(id -u)" -eq 0 ] || { echo "demo.sh: run as root (it makes network namespaces)" >&2; exit 1; }
if [ ! -x build/bin/flasher-cli ] || [ ! -x build/bin/pelk-sim ]; then
  ./setup.sh
fi

dev_addr=198.19.0.2
out=$PWD/demo-out
. tools/demo-pair.sh
demo_pair pelk-demo 198.19.0.1 "$dev_addr"

rm -rf "$out"
mkdir -p "$out"
# The firmware the device runs before the demo.
cat > "$out/device-flash.hex" <<'HEX'
:1000000050454C4B206F6C64206669726D7761724D
:100010006520302E39202D206B65707420696E208C
:10002000746865206261636B75702066696C650039
:10003000101112131415161718191A1B1C1D1E1F48
:00000001FF
HEX

ip netns exec "$dev_ns" build/bin/pelk-sim --addr "$dev_addr" --flash "$out/device-flash.hex" \
  --log "$out/device-requests.log" --ready-file "$out/sim.ready" >/dev/null &
sim_pid=$!
for _ in $(seq 500); do [ -e "$out/sim.ready" ] && break; sleep 0.01; done
[ -e "$out/sim.ready" ] || { echo "demo.sh: pelk-sim did not start" >&2; exit 1; }

echo "== flasher-cli sim/sample/pelk-sample.hex $dev_addr"
status=0
(cd "$out" && ip netns exec "$host_ns" ../build/bin/flasher-cli ../sim/sample/pelk-sample.hex "$dev_addr") \
  || status=$?
echo "== exit status $status"

demo_stop_sim

backup=$(ls "$out"/fw-*.back 2>/dev/null | head -n 1)
if [ -n "$backup" ]; then
  echo "== backup of the old flash: demo-out/$(basename "$backup") ($(wc -l <"$backup") lines)"
  head -n 5 "$backup"
  echo "..."
fi
echo "== device flash now (demo-out/device-flash.hex):"
head -n 4 "$out/device-flash.hex"
echo "== requests the device saw: demo-out/device-requests.log ($(wc -l <"$out/device-requests.log") lines)"
exit "$status"
