#!/usr/bin/env bash
# Runs the real program under valgrind's memcheck through one short sweep and a graceful close:
# a private JACK server (dummy backend) with jack_midi_dump on it, the program under Xvfb with a
# settings file that selects the monitor, a click on Start, then WM_DELETE_WINDOW, as a window
# manager sends it when the user closes the window. Exits non-zero when valgrind reports an
# error or a definite leak that scripts/memcheck.supp does not put down to a library, or when
# the run itself goes wrong (no window, no messages, no end).
#
# scripts/setup.sh installs what it needs (valgrind and python3-xlib among it). VELORIN_BUILD picks
# another build folder than build/ (it is configured and built there if need be).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${VELORIN_BUILD:-$here/build}")"

for tool in valgrind Xvfb xdotool jackd jack_midi_dump jack_lsp; do
    command -v "$tool" >/dev/null || { echo "memcheck: $tool is missing" >&2; exit 2; }
done
/usr/bin/python3 -c 'import Xlib' 2>/dev/null || { echo "memcheck: python3-xlib is missing" >&2; exit 2; }

if [ ! -f "$build/CMakeCache.txt" ]; then
    if [ "$build" = "$here/build" ]; then
        bash "$here/scripts/setup.sh"
    else
        cmake -S "$here" -B "$build" >/dev/null
    fi
fi
cmake --build "$build" -j2 --target velorin >/dev/null

work="$(mktemp -d)"
app="" dump="" jack="" xvfb=""
cleanup() {
    # jackd ends first: a client that dies in the middle of a cycle holds the server up for
    # 5 s, and a server stopped meanwhile may leave its slot in JACK's registry taken.
    if [ -n "$jack" ]; then
        kill "$jack" 2>/dev/null || true
        for _ in $(seq 100); do kill -0 "$jack" 2>/dev/null || break; sleep 0.1; done
    fi
    for pid in $app $dump $xvfb; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [ -n "${VELORIN_MEMCHECK_KEEP:-}" ]; then echo "memcheck: kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

# Waits (at most $1 tenths of a second) until the command that follows succeeds.
within() {
    local tenths=$1
    shift
    for _ in $(seq "$tenths"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    return 1
}
messages() { grep -cE '^ *[0-9]+: ' "$work/dump.txt" || true; }
arrived() { [ "$(messages)" -ge "$1" ]; }
fail() { echo "memcheck: $*" >&2; exit 1; }

export JACK_DEFAULT_SERVER="velorin-memcheck-$$" JACK_NO_START_SERVER=1
jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r 48000 -p 1024 >"$work/jackd.log" 2>&1 &
jack=$!
within 100 jack_lsp || fail "jackd did not start: $(cat "$work/jackd.log")"
jack_midi_dump midi-monitor >"$work/dump.txt" 2>&1 &
dump=$!
within 100 sh -c 'jack_lsp | grep -qx midi-monitor:input' || fail "jack_midi_dump made no port"

# The settings file sits beside the executable: run a copy from the temporary folder.
cp "$build/velorin" "$work/velorin"
printf '%s\n' '[MidiOut]' 'MidiDevice=midi-monitor:input' '[Selection]' 'MidiType=0' \
    'ChannelStart=0' 'ChannelEnd=0' 'Data1Start=60' 'Data1End=61' 'Data2Start=100' \
    'Data2End=101' 'TimerInterval=0' >"$work/velorin.INI"

# Xvfb picks a free display itself and writes its number.
Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
within 100 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"

QT_QPA_PLATFORM=xcb valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite \
    --error-exitcode=3 --suppressions="$here/scripts/memcheck.supp" --num-callers=30 \
    --child-silent-after-fork=yes \
    --log-file="$work/valgrind.log" "$work/velorin" >"$work/velorin.log" 2>&1 &
app=$!

# Valgrind makes start-up slow: allow it two minutes to show the window.
wid=""
for _ in $(seq 1200); do
    wid="$(xdotool search --onlyvisible --name '^Velorin - Midi Transmit Utility$' 2>/dev/null | head -n1)" || true
    [ -n "$wid" ] && break
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
[ -n "$wid" ] || fail "the window did not appear$(kill -0 "$app" 2>/dev/null || echo ': velorin ended'); its output:
$(cat "$work/velorin.log")
valgrind's log:
$(cat "$work/valgrind.log")"
sleep 2 # the event loop settles before the click

# Start sits at 200,343 in the window, 113 x 29.
xdotool mousemove --window "$wid" $((200 + 56)) $((343 + 14)) click 1
within 600 arrived 4 || fail "the sweep's 4 messages did not arrive ($(messages))"
sleep 2 # the fourth tick ends the sweep

# No window manager runs: send the close request a window manager would.
/usr/bin/python3 - "$wid" <<'EOF'
import sys
from Xlib import X, display, protocol
d = display.Display()
window = d.create_resource_object("window", int(sys.argv[1]))
protocols = d.intern_atom("WM_PROTOCOLS")
delete = d.intern_atom("WM_DELETE_WINDOW")
event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                     data=(32, [delete, X.CurrentTime, 0, 0, 0]))
window.send_event(event, event_mask=X.NoEventMask)
d.flush()
EOF

rc=""
for _ in $(seq 1200); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$app" 2>/dev/null; then fail "the program did not end after the close request"; fi
wait "$app" && rc=0 || rc=$?
app=""

echo "memcheck: $(messages) messages arrived at the monitor"
sed -n '/HEAP SUMMARY/,$p' "$work/valgrind.log" | sed 's/^==[0-9]*== //'
if [ "$rc" -ne 0 ]; then
    echo "memcheck: valgrind reported errors or definite leaks (exit $rc); its log:" >&2
    cat "$work/valgrind.log" >&2
    exit 1
fi
echo "memcheck: no errors and no definite leak of ours"
