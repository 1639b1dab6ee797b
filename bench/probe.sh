#!/usr/bin/env bash
# Builds and runs the probe's benchmark: velorin-cli probe against the tests' DIN link and
# their faithful relay on a private jackd (dummy backend), inside a private /dev/shm. Arguments
# go to the benchmark (--period FRAMES, --buffer BYTES, --count N, --lossless-run N).
# BUILD_DIR picks the build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
for tool in jackd jack_midi_dump; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh installs it)" >&2; exit 2; }
done
cmake -S "$root" -B "$build" -DVELORIN_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j3 --target velorin_probe_bench
export JACK_NO_START_SERVER=1
exec bash "$root/scripts/private-shm.sh" "$build/bench/velorin_probe_bench" "$@"
