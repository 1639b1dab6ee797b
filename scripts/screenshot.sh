#!/usr/bin/env bash
# Builds Velorin if needed, starts the real program under Xvfb with a settings file of its own
# in a temporary folder, and writes a PNG of the screen to docs/window.png (or to $1).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-$here/docs/window.png}")"
[ -x "$here/build/velorin" ] || bash "$here/scripts/setup.sh"

work="$(mktemp -d)"
trap 'kill "${app:-}" "${dump:-}" "${jack:-}" "${xvfb:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
# A private JACK server with a MIDI monitor on it, so the device list has something to show.
export JACK_DEFAULT_SERVER="velorin-shot-$$" JACK_NO_START_SERVER=1
jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r 48000 -p 1024 >/dev/null 2>&1 &
jack=$!
sleep 1
jack_midi_dump >/dev/null 2>&1 &
dump=$!
sleep 1
# The settings file sits beside the executable: run a copy from the temporary folder.
cp "$here/build/velorin" "$work/velorin"
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1600x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
DISPLAY="$display" QT_QPA_PLATFORM=xcb "$work/velorin" &
app=$!
sleep "${VELORIN_SHOT_DELAY:-3}"
# The first start greets with the device warning before the window shows: answer it.
DISPLAY="$display" xdotool key Return
sleep 1
DISPLAY="$display" import -window root "$work/screen.png"
mkdir -p "$(dirname "$out")"
convert "$work/screen.png" -trim +repage "$out"
echo "wrote $out"
