#!/usr/bin/env bash
# Sets everything up and runs every test: unit, window and end-to-end (the end-to-end tests
# start JACK servers of their own with the dummy backend).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh"
# No client may ever start a JACK server by itself.
export JACK_NO_START_SERVER=1
cd "$here/build"
ctest --output-on-failure --timeout 300 -j"$(nproc)"
