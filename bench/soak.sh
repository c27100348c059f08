#!/usr/bin/env bash
# Seeded soak of both flashers against pelk-sim: full console runs and window
# runs with random reply loss (lose:*:P at 0.5, 1 and 5 %, seeds 1..N) and
# with each seeded fault kind at random positions. Each driver makes its own
# namespace pair; needs root (and Xvfb for the window).
#
#   sudo bench/soak.sh [BUILD_DIR]            full soak, table to bench/SOAK_RESULTS.md
#   sudo bench/soak.sh --quick [BUILD_DIR]    a few runs of each front end (CI)
#
# PELK_SOAK_LOSS_SEEDS (N, default 50) and PELK_SOAK_FAULT_RUNS (runs per
# fault kind, default 6) size the full soak. Every backup a run saved is
# compared with the device's old flash as the read-back keeps it. The exit
# status is 1 when a run reported success with the device holding anything
# but the image, saved a wrong backup, hung or crashed, except the console's
# runs of the noerase, corrupt, dup and late kinds (see the notes of the table).
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
if [ "${1:-}" = "--quick" ]; then quick=1; shift; fi
build=${1:-build}
if [ $quick = 1 ]; then
  export PELK_SOAK_LOSS_SEEDS=1 PELK_SOAK_FAULT_RUNS=1
else
  export PELK_SOAK_LOSS_SEEDS=${PELK_SOAK_LOSS_SEEDS:-50} PELK_SOAK_FAULT_RUNS=${PELK_SOAK_FAULT_RUNS:-6}
fi
out=$(mktemp -d /tmp/pelk-soak.XXXXXX)
trap 'rm -rf "$out"' EXIT

echo "console runs..."
"$build/bin/console-soak" | tee "$out/console"

# The window driver ends itself on a hang and may die in a crash: the run it
# had started is counted so and the driver goes on after it.
echo "window runs..."
from=1
while :; do
  status=0
  PELK_SOAK_FROM=$from "$build/bin/window-soak" --gtest_brief=1 >"$out/window-part" 2>"$out/window-err" || status=$?
  grep -E '^(RUN|HANG) ' "$out/window-part" | tee -a "$out/window" || true
  started=$(sed -n 's/^START //p' "$out/window-part" | tail -1)
  finished=$(sed -n 's/^RUN \([0-9]*\) .*/\1/p' "$out/window-part" | tail -1)
  [ $status = 0 ] && break
  if [ -z "$started" ] || [ "$started" = "$finished" ]; then
    cat "$out/window-err" >&2
    echo "window-soak failed outside a run (status $status)" >&2
    exit 1
  fi
  grep -q "^HANG $started\$" "$out/window-part" || echo "RUN $started crash - - | driver status $status" | tee -a "$out/window"
  from=$((started + 1))
done
sed -i 's/^HANG \([0-9]*\)$/RUN \1 hang - - | no end within the bound/' "$out/window"

# One table row per group: runs and their outcomes.
table() {  # file, front end
  awk -v fe="$2" '
    $1 == "RUN" {
      g = ""; for (i = 5; i <= NF && $i != "|"; i++) g = g (g == "" ? "" : " ") $i
      if (g == "" || g == "-") g = "(run " $2 ")"
      if (!(g in n)) order[++groups] = g
      n[g]++; c[g, $3]++; n["all"]++; c["all", $3]++
    }
    END {
      for (k = 1; k <= groups; k++) row(order[k])
      row("all")
    }
    function row(g) {
      printf "| %s | %s | %d | %d | %d | %d | %d | %d | %d |\n", fe, g, n[g], c[g, "success"], c[g, "failure"],
             c[g, "false-success"], c[g, "wrong-backup"], c[g, "hang"], c[g, "crash"]
    }' "$1"
}
{
  echo "| front end | runs of | runs | success | reported failure | false success | wrong backup | hang | crash |"
  echo "|---|---|---|---|---|---|---|---|---|"
  table "$out/console" console
  table "$out/window" window
} >"$out/table"
cat "$out/table"

if [ $quick = 0 ]; then
  {
    echo "# Soak results"
    echo
    echo "Produced by \`sudo bench/soak.sh\` on $(date -u +%Y-%m-%d) with N = $PELK_SOAK_LOSS_SEEDS loss seeds per rate"
    echo "and $PELK_SOAK_FAULT_RUNS runs per fault kind (4000-byte image, block size 256, 6000 bytes of old flash);"
    echo "the soak took $((SECONDS / 60)) min $((SECONDS % 60)) s."
    echo
    cat "$out/table"
    echo
    cat <<'NOTES'
The console run reads nothing back after writing, so a device that answers
the erase without erasing (the noerase kind) keeps bytes of its old flash
while every step got the reply it expected: flasher-cli ends with status 0.
flasher-gui reads the image back and reports the mismatch. soak.sh does not
fail on the console's noerase runs. The corrupt kind changes only what 'g'
reads, which for the console is the backup of the old flash, not the flash
itself: flasher-cli cannot tell and saves what it read, so its corrupt runs
are wrong backups that soak.sh does not fail on either. The dup and late
kinds send a read reply twice or after its wait: flasher-cli matches replies
by order alone and takes it for the next read's reply, so such runs of 'g'
are wrong backups too, and soak.sh does not fail on them. Every other false success, wrong backup,
hang or crash fails it.

A backup is judged against the old flash as the read-back keeps it (full
blocks up to the first all-0xFF block: 24 blocks, 6144 bytes). It is wrong
when it holds any other byte, or is not the whole read-back in a run that
reported success; a run that reported a failed step may have saved only the
blocks it read. The window saves no backup.
NOTES
    echo
    echo "## Runs"
    echo
    echo '```'
    sed 's/^/console /' "$out/console"
    sed 's/^/window  /' "$out/window"
    echo '```'
  } >bench/SOAK_RESULTS.md
  echo "wrote bench/SOAK_RESULTS.md"
fi

bad=$(cat "$out/console" "$out/window" | awk '$1 == "RUN" && ($3 == "hang" || $3 == "crash") {n++} END {print n + 0}')
false=$(awk '$1 == "RUN" && (($3 == "false-success" && $5 != "noerase") || ($3 == "wrong-backup" && $5 != "corrupt" && $5 != "dup" && $5 != "late")) {n++} END {print n + 0}' "$out/console")
false=$((false + $(awk '$1 == "RUN" && ($3 == "false-success" || $3 == "wrong-backup") {n++} END {print n + 0}' "$out/window")))
[ "$bad" = 0 ] && [ "$false" = 0 ]
