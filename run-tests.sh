#!/usr/bin/env bash
# Sets everything up and runs every test: the normal build, then the same
# tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
# Usage: sudo ./run-tests.sh [--no-sanitizers]
set -euo pipefail
cd "$(dirname "$0")"

sanitizers=1
[ "${1:-}" = "--no-sanitizers" ] && sanitizers=0

export CTEST_OUTPUT_ON_FAILURE=1
# The Windows programs first, so the build below finds Wine: its suites
# labelled "wine" run the .exe files; build-win/ holds the Windows unit tests.
./setup.sh --windows
./setup.sh
ctest --test-dir build --output-on-failure --timeout 600
ctest --test-dir build-win --output-on-failure --timeout 300

if [ "$sanitizers" = 1 ]; then
  BUILD_DIR=build-sanitize ./setup.sh -DPELK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure --timeout 900 -LE wine
fi
