#!/bin/sh
# Builds and runs the sweep benchmark: Velorin's sweep and a Python reference sender through
# a private JACK server (dummy backend) to one receiver. Arguments go to the benchmark
# (--slack-ns N: our sender's timer slack). BUILD_DIR picks the build folder.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$build" -DVELORIN_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target velorin_sweep_bench
export JACK_NO_START_SERVER=1
export QT_QPA_PLATFORM=offscreen
exec "$build/bench/velorin_sweep_bench" "$@"
