#!/usr/bin/env bash
# Installs what the project needs (Debian packages) and builds it into build/.
# Usage: sudo ./setup.sh [extra cmake arguments]
#        sudo ./setup.sh --windows [...]   the Windows .exe files (windows/setup-windows.sh)
#        sudo ./setup.sh --packages        installs every package (Linux and Windows), builds nothing
set -euo pipefail
cd "$(dirname "$0")"

packages_only=0
[ "${1:-}" = "--packages" ] && packages_only=1

if [ "${1:-}" = "--windows" ]; then
  shift
  exec windows/setup-windows.sh "$@"
fi

packages=(build-essential cmake libgtest-dev libwxgtk3.2-dev libgtk-3-dev fonts-dejavu-extra xvfb xauth srecord binutils
          snmpd snmp iproute2 procps imagemagick
          libcli11-dev nlohmann-json3-dev libtomlplusplus-dev
          clang libclang-rt-14-dev dpkg-dev file lintian desktop-file-utils man-db libcap2-bin xdotool
          ansible-core ansible-lint openssh-server python3-pytest pycodestyle systemd)
tools/ensure-packages.sh setup.sh "${packages[@]}"

if [ "$packages_only" = 1 ]; then
  exec windows/setup-windows.sh --packages
fi

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" "$@"
cmake --build "$build_dir" -j"$(nproc)"
