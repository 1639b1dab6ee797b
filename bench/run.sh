#!/usr/bin/env bash
# Builds and runs the sweep benchmark on PipeWire's JACK server: a private PipeWire server with
# a dummy driver node and realtime scheduling (scripts/pipewire/jackd, the stand-in the PipeWire
# tests use, started with -R), 48 kHz, 32-frame period. Its graph runs from an absolute timer,
# so its frame counter is a ruler for where each message lands. jack_midiseq, Velorin's window,
# velorin-cli and a Python reference sender each play 1000 ticks at 10 ms to one receiver, three
# runs quiet and three beside a CPU hog; then velorin's idle CPU. Arguments go to the benchmark
# (--detail, --runs N, --lead MS, --slack-ns N, --python PATH, --keep). BUILD_DIR picks the
# build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
for tool in pipewire pw-jack jack_midiseq jack_midi_dump; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh installs it)" >&2; exit 2; }
done
cmake -S "$root" -B "$build" -DVELORIN_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j8 --target velorin_sweep_bench

# A runtime folder of the run's own: the server's socket and configuration live there, and no
# client reaches a PipeWire of the machine's by accident.
runtime=$(mktemp -d)
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"
export PATH="$root/scripts/pipewire:$PATH"
export JACK_NO_START_SERVER=1
export QT_QPA_PLATFORM=offscreen
unset JACK_DEFAULT_SERVER PIPEWIRE_REMOTE PIPEWIRE_CORE
# pipewire-jack would hand the receiver a Note On of velocity 0 as a Note Off (8n kk 40); the
# sweep's first messages are such Note Ons, and the receiver tells messages by their bytes.
export PIPEWIRE_PROPS='{ jack.fix-midi-events = false }'
pw-jack "$build/bench/velorin_sweep_bench" "$@"
