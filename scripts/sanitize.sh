#!/usr/bin/env bash
# Builds the test suite with AddressSanitizer and UndefinedBehaviorSanitizer and runs all of
# it, then builds the suites labelled threaded with ThreadSanitizer and runs those. Any
# report fails the run. Expects the packages of setup.sh.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
export JACK_NO_START_SERVER=1

# Runs ctest with the given arguments; prints its summary, or everything but the passes when
# something failed.
run_ctest() {
  local log
  log="$(mktemp)"
  if ! bash "$here/scripts/private-shm.sh" ctest "$@" >"$log" 2>&1; then
    grep -v -E "^ *(Start|[0-9]+/[0-9]+ Test) .*(Passed|Start)" "$log" || true
    rm -f "$log"
    return 1
  fi
  tail -n 3 "$log"
  rm -f "$log"
}

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: the whole suite"
cmake -S "$here" -B "$here/build-asan" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$here/build-asan" -j"$jobs" >/dev/null
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest --test-dir "$here/build-asan" --output-on-failure --timeout 300 -j"$jobs"

echo "== ThreadSanitizer: the suites that run threads of their own (label threaded)"
cmake -S "$here" -B "$here/build-tsan" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1 -g" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$here/build-tsan" -j"$jobs" --target velorin_tests_threaded >/dev/null
TSAN_OPTIONS=halt_on_error=1 run_ctest --test-dir "$here/build-tsan" --output-on-failure \
  --timeout 300 -L threaded -j"$jobs"
