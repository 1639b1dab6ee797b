#!/usr/bin/env bash
# Runs the JACK end-to-end tests against PipeWire's JACK server instead of jackd: every test
# executable of tests/e2e, each case in a process of its own (CTest), with pipewire-jack's
# libjack (pw-jack) and scripts/pipewire/ first in PATH, so that the fixtures' `jackd` starts a
# PipeWire server of the same name. Fails when any case fails. The cases in jackd_only below
# are not run here, and the run says so.
#
# VELORIN_BUILD picks another build folder than build/ (it must be configured already).
# Expects the packages of scripts/setup.sh (pipewire, pipewire-bin, pipewire-jack).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${VELORIN_BUILD:-$here/build}")"

# Cases that rely on what only jackd does, each with the reason.
jackd_only=(
    "JackDriverTest.AFullQueueAnswersNotReadyAtOnceAndLosesNothingAccepted:it freezes the server to fill the queue; PipeWire's dummy driver runs the missed cycles in a burst when it thaws"
    "HostEventsOnRealtimeJack.XrunsOfTheServerUnderBusyLoopsOnEveryCpuAreCounted:it needs jackd -R, whose clients' process threads run below its own at SCHED_FIFO 5"
    "CliVerifyOnRealtimeJack.XrunsUnderBusyLoopsAreCountedAndExplainWhatTheyCause:it needs jackd -R, whose clients' process threads run below its own at SCHED_FIFO 5"
    "HostEventsOnJack.EventsTheServerLostBeforeTheInputAreALossWithItsCount:it overfills a port buffer so that the server loses an event; PipeWire's buffer takes what jackd's refuses, and loses nothing"
    "CliVerifyOnJack.AMessageTheServerLostIsTheHostsAndOneTheRelayDroppedIsTheDevices:it overfills a port buffer so that the server loses an event; PipeWire's buffer takes what jackd's refuses, and loses nothing"
)

fail() { echo "pipewire-e2e: $*" >&2; exit 2; }
for tool in pipewire pw-jack jack_midi_dump ctest; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done
[ -f "$build/CMakeCache.txt" ] || fail "$build is not a configured build folder"

# Every test executable that tests/e2e/CMakeLists.txt declares, built if need be.
mapfile -t targets < <(sed -n 's/^velorin_add_test(\([A-Za-z0-9_]*\).*/\1/p' \
    "$here/tests/e2e/CMakeLists.txt")
[ ${#targets[@]} -gt 0 ] || fail "tests/e2e/CMakeLists.txt declares no test executable"
# Configured again first: a target new since the last configuration has no rule yet.
cmake -S "$here" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null

# A runtime folder of the run's own: the servers' sockets and configuration files live there,
# and no client can reach a PipeWire of the machine's by accident.
runtime="$(mktemp -d)"
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"
export PATH="$here/scripts/pipewire:$PATH"
export JACK_NO_START_SERVER=1
unset JACK_DEFAULT_SERVER PIPEWIRE_REMOTE PIPEWIRE_CORE
# pipewire-jack rewrites a Note On of velocity 0 into a Note Off (8n kk 40) in what a receiving
# port reads. The tests compare the bytes that were sent, so their receivers (jack_midi_dump,
# the test's own client, the driver's inputs) keep them as they are.
export PIPEWIRE_PROPS='{ jack.fix-midi-events = false }'

# The cases of each executable, as CTest names them ("Suite.Case"), loaded as pw-jack loads them.
cases=()
for target in "${targets[@]}"; do
    executable="$(find "$build/tests/e2e" -maxdepth 2 -type f -name "$target" -perm -u+x | head -n 1)"
    [ -n "$executable" ] || fail "no executable $target in $build/tests/e2e"
    libraries="$(pw-jack ldd "$executable")"
    grep -q 'pipewire-0.3/jack/libjack' <<<"$libraries" ||
        fail "$target does not load pipewire-jack's libjack under pw-jack"
    mapfile -t -O ${#cases[@]} cases < <(pw-jack "$executable" --gtest_list_tests |
        awk '/^[^ ]/ { suite = $1 } /^  [^ ]/ { print suite $1 }')
done

run=() excluded=()
for name in "${cases[@]}"; do
    skip=""
    for entry in "${jackd_only[@]}"; do [ "${entry%%:*}" = "$name" ] && skip="$entry"; done
    if [ -n "$skip" ]; then excluded+=("$skip"); else run+=("$name"); fi
done
# A jackd-only entry that names no case is a rename this script has not followed.
for entry in "${jackd_only[@]}"; do
    printf '%s\n' "${cases[@]}" | grep -qxF "${entry%%:*}" || fail "no case ${entry%%:*} to leave out"
done
[ ${#run[@]} -gt 0 ] || fail "no case to run"

echo "PipeWire $(pipewire --version | sed -n 's/^Linked with libpipewire //p'): ${#run[@]} cases of ${targets[*]}"
for entry in "${excluded[@]}"; do
    echo "jackd-only, not run on PipeWire: ${entry%%:*} (${entry#*:})"
done

# Exact names: a regular expression of them, dots escaped.
pattern="^($(printf '%s\n' "${run[@]}" | sed 's/[.[\*^$()+?{}|]/\\&/g' | paste -sd '|'))\$"
pw-jack ctest --test-dir "$build" --output-on-failure --timeout 120 -R "$pattern"
