#!/usr/bin/env bash
# Builds the Debian package pelk-flasher_<version>_<arch>.deb: a Release
# build with Debian's hardening flags, packed by cpack. The programs are
# stripped into the package, so the build itself carries no debug info.
# Usage: [BUILD_DIR=dir] linux/build-deb.sh [extra cmake arguments]
#   after "sudo ./setup.sh", which installs dpkg-dev. The build directory is
#   build-release unless BUILD_DIR names another. Prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build-release}

if ! command -v dpkg-buildflags >/dev/null || ! command -v dpkg-shlibdeps >/dev/null; then
  echo "build-deb.sh: dpkg-dev is missing; run sudo ./setup.sh first" >&2
  exit 1
fi

# CMake reads CFLAGS, CXXFLAGS and LDFLAGS on the first configure of a build
# directory; it has no CPPFLAGS, so those go with the compiler flags.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS

BUILD_DIR=$build_dir ./setup.sh -DCMAKE_BUILD_TYPE=Release "$@" >&2
(cd "$build_dir" && cpack -G DEB >&2)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
deb="$build_dir/pelk-flasher_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "build-deb.sh: cpack made no $deb" >&2; exit 1; }
echo "$deb"
