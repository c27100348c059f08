#!/usr/bin/env bash
# Runs one Windows program under Wine in a Wine prefix of its own and ends
# that prefix's wineserver afterwards. The wineserver creates the program's
# sockets, so it has to live in the caller's network namespace: a server
# shared with another namespace would send from the wrong one.
#
#   windows/wine-run.sh PROGRAM.exe [ARGS...]   (exit status: the program's)
#
# The first call makes a template prefix (wineboot, about 15 s) under
# PELK_WINE_TEMPLATE (default /tmp/pelk-wine-template-UID); every call
# copies it: the registry files really, the 700 MB of drive_c as hard links
# (Wine only reads them), which takes a fraction of a second.
set -uo pipefail

export WINEDEBUG=-all
# Wine reads the Linux command line and file names in the locale's
# character set: without UTF-8 a Cyrillic argument arrives mangled.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
  export LC_ALL=C.UTF-8
fi
# No Mono or Gecko download prompts: the programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
loader=/usr/lib/wine/wine64
[ -x "$loader" ] || loader=$(command -v wine64 || command -v wine)
template=${PELK_WINE_TEMPLATE:-${TMPDIR:-/tmp}/pelk-wine-template-$(id -u)}

make_template() {
  exec 9>"$template.lock"
  flock 9
  if [ ! -e "$template/.ready" ]; then
    rm -rf "$template"
    mkdir -p "$template"
    WINEPREFIX=$template "$loader" wineboot -i >/dev/null 2>&1
    WINEPREFIX=$template wineserver -w
    touch "$template/.ready"
  fi
  flock -u 9
  exec 9>&-
}

[ -e "$template/.ready" ] || make_template

prefix=$(mktemp -d "${TMPDIR:-/tmp}/pelk-wine.XXXXXX")
cleanup() {
  WINEPREFIX=$prefix wineserver -k 2>/dev/null
  rm -rf "$prefix"
}
trap cleanup EXIT
trap 'exit 143' TERM INT
for entry in "$template"/* "$template"/.update-timestamp; do
  case ${entry##*/} in
    drive_c) cp -al "$entry" "$prefix/" 2>/dev/null || cp -a "$entry" "$prefix/" ;;
    wineserver|'*') ;;
    *) cp -a "$entry" "$prefix/" ;;
  esac
done

# In the background with a wait, so a TERM (a test's time limit) runs the
# cleanup at once: bash holds a trap until a foreground child ends, and the
# wineserver and Wine's services would outlive the test.
WINEPREFIX=$prefix "$loader" "$@" <&0 &
child=$!
trap 'kill -TERM "$child" 2>/dev/null; exit 143' TERM INT
wait "$child"
