# The Windows build: flasher-cli.exe and flasher-gui.exe, statically linked,
# each with its version resource and manifest, the unit tests that need no
# namespace (run under Wine by ctest), and the zip package.
# pelk-sim and the namespace test bed stay on Linux; the Linux build drives
# the .exe files against them (tests/e2e, windows/wine-run.sh).
add_subdirectory(link)
add_subdirectory(cli)
