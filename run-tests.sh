#!/usr/bin/env bash
# Sets everything up and runs every test, in each build the project is held
# to, all with warnings as errors:
#   build/           GCC, RelWithDebInfo (the default build)
#   build-release/   GCC, Release with Debian's hardening flags; packed as a
#                    .deb, checked by lintian and installed for real
#   build-clang/     clang
#   build-sanitize/  AddressSanitizer and UndefinedBehaviorSanitizer
# Usage: sudo ./run-tests.sh [--no-sanitizers]
set -euo pipefail
cd "$(dirname "$0")"

sanitizers=1
[ "${1:-}" = "--no-sanitizers" ] && sanitizers=0

export CTEST_OUTPUT_ON_FAILURE=1
step_start=$SECONDS
step_done() {
  echo "== run-tests: $1 took $((SECONDS - step_start)) s"
  step_start=$SECONDS
}

./setup.sh -DPELK_WERROR=ON
ctest --test-dir build --output-on-failure --timeout 600
step_done "GCC RelWithDebInfo"

# The Debian package: built, tested, checked, installed and removed.
deb=$(linux/build-deb.sh -DPELK_WERROR=ON)
ctest --test-dir build-release --output-on-failure --timeout 600
lintian --display-info --fail-on error "$deb"
tests/install/run-install-test.sh "$deb"
step_done "GCC Release and the package"

CC=clang CXX=clang++ BUILD_DIR=build-clang ./setup.sh -DPELK_WERROR=ON
ctest --test-dir build-clang --output-on-failure --timeout 600
step_done "clang"

tests/fuzz/run-fuzz.sh          # each fuzz target for about a minute (clang, build-fuzz/)
bench/soak.sh --quick build     # a few seeded soak runs of each flasher
step_done "fuzzing and the quick soak"

if [ "$sanitizers" = 1 ]; then
  BUILD_DIR=build-sanitize ./setup.sh -DPELK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DPELK_WERROR=ON
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure --timeout 900
  step_done "sanitizers"
fi
