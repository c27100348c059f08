# Sourced by the demos: a pair of network namespaces joined by a veth pair,
# removed again when the demo ends (also on an error), with pelk-sim stopped.
#
#   demo_pair NAME HOST_ADDR DEVICE_ADDR...   makes NAME-host and NAME-dev
#   sim_pid=$!                                 after starting pelk-sim in NAME-dev
#   demo_stop_sim                              stops it (it saves its flash)

sim_pid=

demo_stop_sim() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  sim_pid=
}

demo_cleanup() {
  demo_stop_sim
  ip netns del "$host_ns" 2>/dev/null || true
  ip netns del "$dev_ns" 2>/dev/null || true
}

demo_pair() {
  local name=$1 host_addr=$2 addr
  shift 2
  host_ns=$name-host
  dev_ns=$name-dev
  trap demo_cleanup EXIT
  demo_cleanup
  ip netns add "$host_ns"
  ip netns add "$dev_ns"
  ip link add "$name-h" netns "$host_ns" type veth peer name "$name-d" netns "$dev_ns"
  ip -n "$host_ns" addr add "$host_addr/24" dev "$name-h"
  for addr in "$@"; do ip -n "$dev_ns" addr add "$addr/24" dev "$name-d"; done
  for ns in "$host_ns" "$dev_ns"; do ip -n "$ns" link set lo up; done
  ip -n "$host_ns" link set "$name-h" up
  ip -n "$dev_ns" link set "$name-d" up
}
