#!/usr/bin/env bash
# windows/wine-run.sh inside a network namespace of its own with only the
# loopback interface up, so a test's real sockets reach nothing else.
# Without the rights to make one (not root) it runs in the caller's.
#
#   windows/wine-run-isolated.sh PROGRAM.exe [ARGS...]
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null; then
  exec unshare --net sh -c 'ip link set lo up && ip addr add 127.0.0.2/8 dev lo && exec "$0" "$@"' "$here/wine-run.sh" "$@"
fi
exec "$here/wine-run.sh" "$@"
