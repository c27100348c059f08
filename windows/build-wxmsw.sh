#!/usr/bin/env bash
# Builds static wxWidgets for MSW (64-bit, MinGW-w64) from Debian's own source
# package, once, into a cache outside the clone; later calls reuse it.
# The cache is keyed by the source version and the configure options; a cache
# without its completion stamp, or whose files no longer match the list the
# stamp recorded, is built again.
# Usage: windows/build-wxmsw.sh            (prints the install prefix last)
#        windows/build-wxmsw.sh --prepare  only makes sure apt knows the source
#                                          package (the one step that needs apt's lock)
# Environment: PELK_WX_CACHE (default /var/cache/pelk-flasher), JOBS.
set -euo pipefail

cache_root=${PELK_WX_CACHE:-/var/cache/pelk-flasher}
jobs=${JOBS:-$(nproc)}
host=x86_64-w64-mingw32
# The POSIX thread model, as our own Windows targets use (std::thread).
export CC=$host-gcc-posix CXX=$host-g++-posix

# Only what the window uses: frame, buttons, text fields, check box, gauge,
# status bar, timer, file dialog, XPM icon, command line parser, config,
# datagram sockets. Everything that needs a bundled image or XML library the
# Debian tarball lacks is off. The document/view classes stay: the MDI
# classes the core library always builds on Windows need them.
options=(
  --host=$host --disable-shared --enable-unicode
  --without-libpng --without-libjpeg --without-libtiff --without-expat
  --with-zlib=sys --without-regex --without-opengl --without-liblzma
  --disable-svg --disable-xrc --disable-html --disable-webview --disable-mediactrl
  --disable-stc --disable-richtext --disable-aui --disable-propgrid --disable-ribbon
  --disable-grid --disable-dataviewctrl --disable-calendar --disable-datepick
  --disable-timepick --disable-treelist --disable-animatectrl --disable-sound
  --disable-joystick --disable-webrequest --disable-printarch
  --disable-debugreport --disable-richtooltip --disable-notifmsg
  --disable-taskbaricon --disable-addremovectrl --disable-editablebox
  --disable-wizarddlg --disable-splash --disable-tipdlg --disable-commandlinkbutton
)

log() { printf 'build-wxmsw: %s\n' "$*" >&2; }

# The source: Debian's package, fetched with a deb-src entry if none is there.
src_version() {
  apt-cache showsrc wxwidgets3.2 2>/dev/null | awk '/^Version:/ {print $2; exit}'
}
ensure_deb_src() {
  if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && \
     ! grep -qs '^deb-src' /etc/apt/sources.list; then
    [ -f /etc/apt/sources.list.d/debian.sources ] || { log "no Debian sources list to copy"; exit 1; }
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      > /etc/apt/sources.list.d/pelk-deb-src.sources
    apt-get update -q >&2
  fi
  [ -n "$(src_version)" ] || apt-get update -q >&2
}

ensure_deb_src
[ "${1:-}" = "--prepare" ] && exit 0
version=$(src_version)
[ -n "$version" ] || { log "apt-cache has no source package wxwidgets3.2"; exit 1; }
key=$(printf '%s\n' "$version" "${options[@]}" "$($CXX -dumpfullversion)" | sha256sum | cut -c1-12)
prefix=$cache_root/wxmsw-${version//[^A-Za-z0-9.+-]/_}-$key
stamp=$prefix/.complete

cache_ok() {
  [ -f "$stamp" ] && [ -x "$prefix/bin/wx-config" ] || return 1
  (cd "$prefix" && sha256sum --quiet --status -c "$stamp")
}

if cache_ok; then
  log "cached: $prefix"
  printf '%s\n' "$prefix"
  exit 0
fi

log "building wxWidgets $version for MSW into $prefix"
rm -rf "$prefix"
mkdir -p "$cache_root"
work=$(mktemp -d "$cache_root/build.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source --download-only -q "wxwidgets3.2=$version" >&2)
orig=$(ls "$work"/wxwidgets3.2_*.orig.tar.* | head -n 1)
mkdir "$work/src"
tar -xf "$orig" -C "$work/src" --strip-components=1
mkdir "$work/src/build-msw"
start=$(date +%s)
(cd "$work/src/build-msw" && ../configure --prefix="$prefix" "${options[@]}" >&2)
make -C "$work/src/build-msw" -j"$jobs" >&2
make -C "$work/src/build-msw" install >&2
# The stamp lists every installed file with its checksum.
(cd "$prefix" && find . -type f ! -name .complete -print0 | sort -z | xargs -0 sha256sum) > "$work/stamp"
mv "$work/stamp" "$stamp"
log "built in $(( $(date +%s) - start )) s"
printf '%s\n' "$prefix"
