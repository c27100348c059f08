#!/usr/bin/env bash
# Sets everything up and runs every test, in each build the project is held
# to, all with warnings as errors:
#   build/           GCC, RelWithDebInfo (the default build); the Ansible
#                    collection's checks and its fleet bed run on it
#   build-release/   GCC, Release with Debian's hardening flags; packed as a
#                    .deb, checked by lintian and installed for real; all
#                    but the window suites
#   build-clang/     clang: built whole, its unit suites run (the namespace
#                    and window suites run in build/ and under the sanitizers)
#   build-fuzz/      clang with libFuzzer: each fuzz target for about a minute
#   build-sanitize/  AddressSanitizer and UndefinedBehaviorSanitizer
#   build-win/       the Windows programs (MinGW-w64), tested under Wine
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
# Linux suites; the "wine" ones run the .exe files once they are built.
linux_ctest() {
  ctest --test-dir "$1" --output-on-failure --timeout 600 -j2 -LE wine
}

# Every package first: apt must not run while anything else uses it.
./setup.sh --packages
step_done "packages"

# wxWidgets for MSW takes long the first time and needs only the processor:
# it builds in the background at the lowest priority while the Linux builds
# and tests run (a cached build is found at once).
wx_log=$(mktemp /tmp/pelk-wxmsw-build.XXXXXX.log)
nice -n 19 windows/build-wxmsw.sh >"$wx_log" 2>&1 &
wx_build=$!
trap 'kill "$wx_build" 2>/dev/null || true' EXIT

./setup.sh -DPELK_WERROR=ON
linux_ctest build
step_done "GCC RelWithDebInfo"

# The Ansible collection once (it runs the build's pelk and pelk-sim): lint,
# sanity, the modules' unit tests and the fleet's namespace bed.
tests/fleet/run-fleet-tests.sh build
step_done "the Ansible collection"

# The Debian package: built, tested, checked, installed and removed.
deb=$(linux/build-deb.sh -DPELK_WERROR=ON)
# The window suites ran in build/ (and run again under the sanitizers); the
# package's windows are started for real by the install test.
ctest --test-dir build-release --output-on-failure --timeout 600 -j2 -LE "wine|gui"
lintian --display-info --fail-on error "$deb"
tests/install/run-install-test.sh "$deb"
step_done "GCC Release and the package"

CC=clang CXX=clang++ BUILD_DIR=build-clang ./setup.sh -DPELK_WERROR=ON
ctest --test-dir build-clang --output-on-failure --timeout 600 -j2 -LE "wine|e2e|gui"
step_done "clang"

tests/fuzz/run-fuzz.sh          # each fuzz target for about a minute (clang, build-fuzz/)
bench/soak.sh --quick build     # a few seeded soak runs of each flasher
step_done "fuzzing and the quick soak"

if [ "$sanitizers" = 1 ]; then
  BUILD_DIR=build-sanitize ./setup.sh -DPELK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DPELK_WERROR=ON
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure --timeout 900 -j2 -LE wine
  step_done "sanitizers"
fi

if ! wait "$wx_build"; then
  tail -n 60 "$wx_log"
  echo "run-tests: the wxWidgets build for MSW failed (log: $wx_log)" >&2
  exit 1
fi
grep -h '^build-wxmsw:' "$wx_log" || true
step_done "waiting for wxWidgets for MSW"

# The Windows programs, then the suites that run them under Wine: the
# end-to-end console suite in build/ and the cross-built tests in build-win/.
./setup.sh --windows -DPELK_WERROR=ON
step_done "Windows build"
ctest --test-dir build --output-on-failure --timeout 600 -j2 -L wine
ctest --test-dir build-win --output-on-failure --timeout 300 -j2
step_done "Windows tests under Wine"
