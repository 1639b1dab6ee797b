#!/usr/bin/env bash
# Sets everything up, checks the C++ files' formatting and that the map (docs/ARCHITECTURE.md)
# names every file, and runs every test: the suite under
# AddressSanitizer/UndefinedBehaviorSanitizer and the threaded tests under ThreadSanitizer,
# the fuzz targets for a bounded time, the real program under memcheck, then the whole suite
# of the normal build: unit, window and end-to-end tests (these start JACK servers of their
# own with the dummy backend), the Debian package checked and started from its unpacked
# files, and last the JACK end-to-end tests again on PipeWire's JACK server. Ends with
# CTest's summary.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh" test
echo "== Formatting (clang-format)"
bash "$here/scripts/format-check.sh"
echo "== The map (docs/ARCHITECTURE.md) against the tree"
python3 "$here/scripts/map-check.py"
# No client may ever start a JACK server by itself.
export JACK_NO_START_SERVER=1
bash "$here/scripts/sanitize.sh"
bash "$here/scripts/fuzz.sh" 60
echo "== The real program under valgrind's memcheck"
bash "$here/scripts/private-shm.sh" bash "$here/scripts/memcheck.sh"
echo "== The test suite"
bash "$here/scripts/private-shm.sh" \
  ctest --test-dir "$here/build" --output-on-failure --timeout 300 -j"$(nproc)"
echo "== The Debian package, unpacked and started as a user would"
bash "$here/scripts/package-check.sh"
echo "== The JACK end-to-end tests on PipeWire"
bash "$here/scripts/pipewire-e2e.sh"
