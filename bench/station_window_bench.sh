#!/bin/sh
# The station window's benchmark (needs root for the namespaces, and Xvfb):
# 16 tiles during a 16-unit run, the window against the engine headless.
#   bench/station_window_bench.sh [BUILD_DIR [ROUNDS]]   (default: build 5)
set -eu
build=${1:-build}
rounds=${2:-5}
cmake --build "$build" --target station-window-bench pelk-sim -j2 >/dev/null
"$build/bin/station-window-bench" "$rounds"
