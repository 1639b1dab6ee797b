#!/bin/sh
# Builds and runs the sweep benchmark: jack_midiseq (the floor), Velorin's window, velorin-cli
# and a Python reference sender, each 1000 ticks at 10 ms through one private JACK server
# (dummy backend, realtime where allowed) to one receiver, quiet and beside a CPU hog; then
# velorin's idle CPU. Arguments go to the benchmark (--detail, --lead MS, --slack-ns N,
# --python PATH, --keep). BUILD_DIR picks the build folder. It runs with a /dev/shm of its own
# (scripts/private-shm.sh), where JACK keeps its registry of servers.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$build" -DVELORIN_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target velorin_sweep_bench
export JACK_NO_START_SERVER=1
export QT_QPA_PLATFORM=offscreen
exec bash "$root/scripts/private-shm.sh" "$build/bench/velorin_sweep_bench" "$@"
