#!/usr/bin/env bash
# Runs one Windows program under Wine in a Wine prefix of its own and ends
# that prefix's wineserver afterwards. The wineserver creates the program's
# sockets, so it has to live in the caller's network namespace: a server
# shared with another namespace would send from the wrong one.
#
#   windows/wine-run.sh PROGRAM.exe [ARGS...]   (exit status: the program's)
#   windows/wine-run.sh --prepare               makes or checks the template only
#
# The first call makes a template prefix (wineboot, about 15 s) under
# PELK_WINE_TEMPLATE (default /tmp/pelk-wine-template-UID-CLONE, CLONE a hash
# of this clone's path, so two clones on one machine never share one); every
# call copies it: the registry files really, the 700 MB of drive_c as hard
# links (Wine only reads them), which takes a fraction of a second.
# A template is used only once it is whole (see template_whole): one that is
# not, whatever its marker says, is made again under the template's lock.
# Where Wine cannot make one, the status is 125 with one line that says so.
set -uo pipefail

export WINEDEBUG=-all
# Wine reads the Linux command line and file names in the locale's
# character set: without UTF-8 a Cyrillic argument arrives mangled.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
  export LC_ALL=C.UTF-8
fi
# No Mono or Gecko download prompts: the programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
loader=${PELK_WINE_LOADER:-/usr/lib/wine/wine64}
[ -x "$loader" ] || loader=$(command -v wine64 || command -v wine || echo wine)
clone=$(cd "$(dirname "$0")/.." && pwd -P)
clone_hash=$(printf '%s' "$clone" | sha256sum | cut -c1-12)
template=${PELK_WINE_TEMPLATE:-${TMPDIR:-/tmp}/pelk-wine-template-$(id -u)-$clone_hash}
no_wine=125

# Whole: wineboot ended well (the marker), and made what a copy needs.
template_whole() {
  [ -e "$template/.ready" ] && [ -d "$template/drive_c/windows/system32" ] &&
    [ -e "$template/system.reg" ] && [ -e "$template/.update-timestamp" ]
}

# Each clone has a template of its own (700 MB): the templates of clones that
# are gone (a CI run's clone, a removed work tree) are removed when a new one
# is made, each under its own lock, and only when nothing holds that lock.
remove_orphan_templates() {
  local clone_file other owner
  for clone_file in "${template%-*}"-*.clone; do
    other=${clone_file%.clone}
    [ "$other" = "$template" ] && continue
    owner=$(cat "$clone_file" 2>/dev/null) || continue
    [ -n "$owner" ] && [ ! -d "$owner" ] || continue
    (
      flock -n 8 || exit 0
      rm -rf "$other" "$other.log" "$clone_file"
    ) 8>"$other.lock"
  done
}

# Under the template's lock, taken exclusively: readers copy under it shared.
make_template() {
  local status
  [ -z "${PELK_WINE_TEMPLATE:-}" ] && remove_orphan_templates
  printf '%s\n' "$clone" >"$template.clone"
  rm -rf "$template"
  mkdir -p "$template" || return 1
  WINEPREFIX=$template "$loader" wineboot -i >"$template.log" 2>&1
  status=$?
  WINEPREFIX=$template wineserver -w >/dev/null 2>&1
  if [ "$status" -ne 0 ] || [ ! -d "$template/drive_c/windows/system32" ]; then
    echo "wine-run.sh: no usable Wine: wineboot ($loader) ended with status $status" \
         "and made no drive_c/windows/system32 (its output: $template.log)" >&2
    rm -rf "$template"
    return 1
  fi
  touch "$template/.ready"
}

exec 9>"$template.lock"
if ! template_whole; then
  flock 9
  if ! template_whole; then
    make_template || exit "$no_wine"
  fi
fi
# Shared while copying: a rebuild waits until no copy is under way.
flock -s 9
if ! template_whole; then
  echo "wine-run.sh: no usable Wine: the template $template is not whole" >&2
  exit "$no_wine"
fi

[ "${1:-}" = --prepare ] && exit 0

prefix=$(mktemp -d "${TMPDIR:-/tmp}/pelk-wine.XXXXXX")
cleanup() {
  # Waited for: the next prefix may get this one's inode, and with it the
  # server socket's name under /tmp/.wine-UID, while this server still ends.
  WINEPREFIX=$prefix wineserver -k 2>/dev/null
  WINEPREFIX=$prefix timeout 10 wineserver -w 2>/dev/null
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
flock -u 9
exec 9>&-

# In the background with a wait, so a TERM (a test's time limit) runs the
# cleanup at once: bash holds a trap until a foreground child ends, and the
# wineserver and Wine's services would outlive the test.
WINEPREFIX=$prefix "$loader" "$@" <&0 &
child=$!
trap 'kill -TERM "$child" 2>/dev/null; exit 143' TERM INT
wait "$child"
