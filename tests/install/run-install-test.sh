#!/usr/bin/env bash
# Installs the Debian package for real, checks what a user would meet (the
# three programs, their manual pages, the menu entry, the window with its
# capability), removes it and checks that nothing is left behind. Then the
# Ansible role pelk_station installs it again from the .deb on this host,
# with a station whose configuration the installed pelk reads back and whose
# unit systemd-analyze accepts; the package is purged and the role's files go.
# Needs root: it installs into /usr. It refuses to touch a machine where the
# package, or any file it would install, is already present.
# Usage: sudo tests/install/run-install-test.sh pelk-flasher_<version>_<arch>.deb
set -euo pipefail

deb=${1:?usage: run-install-test.sh PACKAGE.deb}
package=pelk-flasher

skip() { echo "install test SKIPPED: $*"; exit 0; }
fail() { echo "install test FAILED: $*" >&2; exit 1; }
pass() { echo "  ok: $*"; }

[ "$(id -u)" -eq 0 ] || skip "needs root to install into /usr with dpkg"
[ -f "$deb" ] || fail "no package $deb"
for tool in dpkg-deb man xdotool Xvfb setpriv ip ansible-playbook systemd-analyze; do
  command -v "$tool" >/dev/null || skip "$tool is missing (sudo ./setup.sh installs it)"
done
if dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qv '^not-installed$'; then
  skip "$package is already installed here; the test would remove it"
fi

# Every path the package holds, and which of them exist before it comes.
mapfile -t paths < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/\?$')
existed=()
for p in "${paths[@]}"; do
  if [ -e "$p" ] || [ -L "$p" ]; then
    [ -d "$p" ] && [ ! -L "$p" ] || skip "$p already exists and is not the package's"
    existed+=("$p")
  fi
done

# dpkg takes a lock that another apt or dpkg run may hold for a while.
dpkg_retry() {
  local out
  for _ in $(seq 1 60); do
    if out=$(DEBIAN_FRONTEND=noninteractive dpkg "$@" 2>&1); then echo "$out"; return 0; fi
    grep -q 'lock' <<<"$out" || { echo "$out" >&2; return 1; }
    sleep 5
  done
  echo "$out" >&2
  return 1
}

netns=pelk-install-$$
work=$(mktemp -d /tmp/pelk-install.XXXXXX)
chmod 755 "$work"
# What the role writes outside $work: the unit in systemd's folder, the
# package's copy in /var/cache.
station_id=pelk-install-$$
unit=/etc/systemd/system/pelk-station-$station_id.service
deb_copy=/var/cache/$(basename "$deb")
[ ! -e "$deb_copy" ] || skip "$deb_copy already exists; the role would overwrite it"
installed=0
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  ip netns del "$netns" 2>/dev/null || true
  [ "$installed" = 1 ] && dpkg_retry --purge "$package" >/dev/null 2>&1
  rm -f "$unit" "$deb_copy"
  rm -rf "$work"
}
trap cleanup EXIT

# The installed programs run in a namespace of their own: nothing they might
# send leaves it.
ip netns add "$netns"
ip -n "$netns" link set lo up
in_ns() { ip netns exec "$netns" "$@"; }

echo "install test: dpkg -i $deb"
installed=1
dpkg_retry -i "$deb" || fail "dpkg -i failed"
mapfile -t listed < <(dpkg -L "$package")
[ "${#listed[@]}" -gt 0 ] || fail "dpkg -L lists nothing"

out=$(in_ns /usr/bin/flasher-cli -v) || fail "flasher-cli -v exited with $?"
grep -q 'Init Version b375:376M' <<<"$out" || fail "flasher-cli -v printed: $out"
pass "flasher-cli -v"
out=$(in_ns /usr/bin/pelk-sim --help) || fail "pelk-sim --help exited with $?"
grep -q '^Usage: pelk-sim' <<<"$out" || fail "pelk-sim --help printed: $out"
pass "pelk-sim --help"
out=$(in_ns /usr/bin/pelk --version) || fail "pelk --version exited with $?"
grep -q '^pelk [0-9]' <<<"$out" || fail "pelk --version printed: $out"
pass "pelk --version"

# Slim images tell dpkg to leave manual pages out.
if grep -qs '^path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
  echo "  skipped: manual pages (dpkg is set to leave /usr/share/man out)"
else
  for page in flasher-cli flasher-gui pelk pelk-sim pelk-station; do
    file=$(man -w "$page") || fail "man -w $page finds no page"
    [ "$file" = "/usr/share/man/man1/$page.1.gz" ] || fail "man -w $page gives $file"
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man page $page: $warnings"
  done
  pass "man -w finds the five pages, rendered without warnings"
fi

for program in flasher-gui pelk-station; do
  desktop=/usr/share/applications/$program.desktop
  desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
  for icon in /usr/share/icons/hicolor/32x32/apps/$program.png \
              /usr/share/icons/hicolor/scalable/apps/$program.svg; do
    [ -s "$icon" ] || fail "no icon $icon"
  done
done
pass "menu entries and icons"

if command -v setcap >/dev/null; then
  for program in flasher-gui pelk pelk-station; do
    getcap "/usr/bin/$program" | grep -q 'cap_net_raw=ep' ||
      fail "$program lacks cap_net_raw: $(getcap "/usr/bin/$program")"
    pass "$program has cap_net_raw"
  done
fi

# The window, started as an unprivileged user the way a technician starts it
# from the menu: it must come up, and with the raw-network capability.
ip netns exec "$netns" Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -n1 "$work/display")"
[ "$display" != ":" ] || fail "Xvfb named no display"

mkdir "$work/home" && chown nobody "$work/home"
ip netns exec "$netns" setpriv --reuid=nobody --regid=nogroup --clear-groups \
  env -i DISPLAY="$display" HOME="$work/home" PATH=/usr/bin:/bin NO_AT_BRIDGE=1 \
  /usr/bin/flasher-gui -eng >"$work/gui.log" 2>&1 &
gui=$!
pids+=($gui)
window=""
for _ in $(seq 1 100); do
  window=$(in_ns env DISPLAY="$display" xdotool search --onlyvisible --class flasher-gui 2>/dev/null | head -n1) && [ -n "$window" ] && break
  kill -0 "$gui" 2>/dev/null || fail "flasher-gui ended: $(cat "$work/gui.log")"
  sleep 0.2
done
[ -n "$window" ] || fail "no flasher-gui window on $display: $(cat "$work/gui.log")"
title=$(in_ns env DISPLAY="$display" xdotool getwindowname "$window")
[ "$title" = "Velmar flasher" ] || fail "window title is \"$title\""
pass "flasher-gui window \"$title\" on $display"

# ip netns exec, setpriv and env each exec the next, so $gui is the program.
[ "$(readlink "/proc/$gui/exe")" = /usr/bin/flasher-gui ] || fail "pid $gui is not flasher-gui"
if command -v setcap >/dev/null; then
  capeff=$(awk '/^CapEff:/ {print $2}' "/proc/$gui/status")
  (( (16#$capeff >> 13) & 1 )) || fail "flasher-gui runs without cap_net_raw (CapEff $capeff)"
  pass "flasher-gui runs as nobody with cap_net_raw"
fi
kill "$gui" 2>/dev/null || true
[ -s "$work/gui.log" ] && sed 's/^/  flasher-gui said: /' "$work/gui.log"

echo "install test: dpkg -r $package"
dpkg_retry -r "$package" >/dev/null || fail "dpkg -r failed"
installed=0
status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || echo not-installed)
[ "$status" = not-installed ] || fail "after dpkg -r the package is $status"
left=()
for p in "${listed[@]}"; do
  [ "$p" = /. ] && continue
  was_there=0
  for e in "${existed[@]}"; do [ "$e" = "$p" ] && was_there=1 && break; done
  [ "$was_there" = 1 ] && continue
  if [ -e "$p" ] || [ -L "$p" ]; then left+=("$p"); fi
done
[ "${#left[@]}" -eq 0 ] || fail "left behind: ${left[*]}"
if man -w flasher-cli >/dev/null 2>&1; then fail "man -w still finds flasher-cli"; fi
pass "dpkg -r left none of the package's ${#listed[@]} paths behind but the shared directories (the capability went with flasher-gui)"

# The role, on this host (connection local), installs the package through apt
# from the .deb and writes a station whose one fixture, on a veth pair's end
# in the test's namespace, stays empty. The service is never started: it would
# run in the host's network, not in the namespace.
repo=$(cd "$(dirname "$0")/../.." && pwd)
image=$repo/sim/sample/pelk-sample.hex
ip -n "$netns" link add dev0 type veth peer name dev0-peer
ip -n "$netns" link set dev0-peer up
ip -n "$netns" addr add 198.18.0.1/24 dev dev0
ip -n "$netns" link set dev0 up
cat >"$work/station-vars.json" <<EOF
{"station_host": "localhost", "ansible_connection": "local",
 "ansible_python_interpreter": "/usr/bin/python3",
 "pelk_station_deb": "$(realpath "$deb")", "pelk_station_id": "$station_id",
 "pelk_station_image": "$image",
 "pelk_station_image_sha256": "$(sha256sum "$image" | cut -d' ' -f1)",
 "pelk_station_config_folder": "$work/etc", "pelk_station_log_folder": "$work/log",
 "pelk_station_logs_dest": "$work/logs", "pelk_station_manage_service": false,
 "pelk_station_slots": [{"name": "A", "interface": "dev0", "address": "198.18.0.99"}]}
EOF
role_playbook() {
  ANSIBLE_COLLECTIONS_PATH=$repo/ansible ANSIBLE_HOME=$work/ansible-home ANSIBLE_NOCOLOR=1 \
    ANSIBLE_LOCALHOST_WARNING=false ANSIBLE_INVENTORY_UNPARSED_WARNING=false \
    ansible-playbook -i localhost, -e "@$work/station-vars.json" "$repo/tests/fleet/station.yml" 2>&1
}
echo "install test: the role pelk_station with $deb"
installed=1
out=$(role_playbook) || fail "the role failed: $out"
grep -A1 'TASK \[pelk.flasher.pelk_station : Install the package\]' <<<"$out" | grep -qx 'changed: \[localhost\]' ||
  fail "the role's install task changed nothing: $out"
status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
[ "$status" = installed ] || fail "after the role the package is ${status:-unknown}"
pass "the role installed the package from the .deb"

config=$work/etc/$station_id.toml
grep -qxF "ExecStart=/usr/bin/pelk station --config $config" "$unit" || fail "the unit runs no station: $(cat "$unit")"
verified=$(systemd-analyze verify "$unit" 2>&1) || fail "systemd-analyze verify $unit: $verified"
pass "systemd-analyze verify accepts $(basename "$unit")"
echo "  skipped: starting the service (systemd is $(systemctl is-system-running 2>/dev/null || true); a started station would run in the host's network, not the test's namespace)"

status=0
out=$(cd "$work" && in_ns /usr/bin/pelk station --config "$config" --once --wait 1 --json-lines 2>&1) || status=$?
[ "$status" = 2 ] || fail "pelk station on the role's configuration exited with $status: $out"
start=$(grep '"station_start"' <<<"$out") || fail "pelk station logged no start: $out"
grep -qF "\"station\":\"$station_id\"" <<<"$start" || fail "the station's start names another station: $start"
grep -qF "\"config_sha256\":\"$(sha256sum "$config" | cut -d' ' -f1)\"" <<<"$start" ||
  fail "the station's start holds another configuration: $start"
pass "the installed pelk station reads the role's configuration back (an empty fixture: status 2)"

out=$(role_playbook) || fail "the role's second run failed: $out"
grep -Eq '^localhost +: ok=[0-9]+ +changed=1 ' <<<"$out" || fail "the role's second run changed more than the fetched log: $out"
pass "the role's second run changes only the fetched log"

echo "install test: dpkg --purge $package; the role's unit and package copy removed"
dpkg_retry --purge "$package" >/dev/null || fail "dpkg --purge failed"
installed=0
rm -f "$unit" "$deb_copy"
status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || echo not-installed)
[ "$status" = not-installed ] || fail "after dpkg --purge the package is $status"
for p in "${listed[@]}"; do
  [ "$p" = /. ] || [ -d "$p" ] || [ ! -e "$p" ] || fail "left behind after the role: $p"
done
pass "nothing of the package or the role is left"
echo "install test PASSED"
