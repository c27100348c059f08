#!/usr/bin/env bash
# The Wine template is checked, not trusted:
#  - one left half-made (only its marker and a wineserver entry, as an
#    interrupted wineboot left it) is made again, and the program runs;
#  - a Wine that cannot make one fails with one line, status 125, and leaves
#    no template marked ready.
#   tests/wine/wine_template_test.sh windows/wine-run.sh build-win/bin/flasher-cli.exe
set -uo pipefail
run=$1 exe=$2
if [ ! -r "$exe" ]; then echo "$exe is not built (sudo ./setup.sh --windows)"; exit 77; fi
work=$(mktemp -d "${TMPDIR:-/tmp}/pelk-wine-template-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
# No datagram is sent, yet the program runs in a namespace with loopback only.
isolated() {
  if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null; then unshare --net "$@"; else "$@"; fi
}

mkdir -p "$work/half"
touch "$work/half/.ready" "$work/half/wineserver"
out=$(PELK_WINE_TEMPLATE=$work/half isolated "$run" "$exe" -v 2>"$work/err")
status=$?
[ "$status" -eq 0 ] || fail "half-made template: status $status: $(cat "$work/err")"
grep -q "Init Version" <<<"$out" || fail "half-made template: no version in '$out'"
[ -d "$work/half/drive_c/windows/system32" ] || fail "half-made template was not made again"
grep -q "cannot stat" "$work/err" && fail "half-made template was copied: $(cat "$work/err")"

PELK_WINE_TEMPLATE=$work/broken PELK_WINE_LOADER=/bin/false isolated "$run" "$exe" -v >/dev/null 2>"$work/err"
status=$?
[ "$status" -eq 125 ] || fail "no usable Wine: status $status, not 125"
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "no usable Wine: not one line: $(cat "$work/err")"
grep -q "no usable Wine" "$work/err" || fail "no usable Wine: '$(cat "$work/err")'"
[ -e "$work/broken/.ready" ] && fail "no usable Wine: a template marked ready"
exit "$failed"
