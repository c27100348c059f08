#!/bin/sh
# Renders flasher-gui's window to PNG under a private Xvfb, in Russian, in
# English, and during and after runs against pelk-sim (in a namespace pair):
# writing, verifying, a failed write, a verify mismatch, a successful run.
# It runs the screenshot tests of the GUI test binary. Needs root.
#   tests/gui/render_window.sh [BUILD_DIR]     (default: build)
# The pictures land in BUILD_DIR/gui-screenshots/.
set -eu
build=${1:-build}
out="$build/gui-screenshots"
mkdir -p "$out"
PELK_GUI_SHOTS_DIR=$(cd "$out" && pwd) "$build/bin/gui-tests" --gtest_filter='ScreenshotTest.*'
ls -l "$out"
