#!/usr/bin/env bash
# The Windows programs, cross-built on Debian: installs MinGW-w64 and Wine,
# builds wxWidgets for MSW once into its cache (windows/build-wxmsw.sh),
# configures build-win/ with the MinGW-w64 toolchain and builds
# build-win/bin/flasher-cli.exe, pelk.exe, flasher-gui.exe, the Windows
# test programs and build-win/pelk-flasher-<version>-win64.zip.
# Usage: sudo ./setup.sh --windows [extra cmake arguments]
#        windows/setup-windows.sh --packages   installs the packages and the
#                                              wxWidgets source list, builds nothing
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++-mingw-w64-x86-64 libz-mingw-w64-dev libgtest-dev libcli11-dev nlohmann-json3-dev libtomlplusplus-dev
          wine wine64 xvfb xauth xdotool imagemagick iproute2 util-linux xz-utils)
tools/ensure-packages.sh "setup.sh --windows" "${packages[@]}"

if [ "${1:-}" = "--packages" ]; then
  exec windows/build-wxmsw.sh --prepare
fi

wx_prefix=$(windows/build-wxmsw.sh | tail -n 1)
build_dir=${WINDOWS_BUILD_DIR:-build-win}
cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE=windows/mingw-w64-x86_64.cmake \
  -DPELK_WXMSW_PREFIX="$wx_prefix" "$@"
cmake --build "$build_dir" -j"$(nproc)"
cmake --build "$build_dir" --target package
