#!/bin/sh
# flasher-gui benchmarks (needs root for the namespace pair, and Xvfb):
#   bench/gui_bench.sh [BUILD_DIR]      (default: build)
set -eu
build=${1:-build}
"$build/bin/gui-bench"
