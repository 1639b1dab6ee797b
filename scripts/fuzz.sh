#!/usr/bin/env bash
# Builds the fuzz targets (the VELORIN_FUZZ build: clang's libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz and runs each for a bounded time from its seed
# corpus, fuzz/corpus/<target>. Fails on a crash.
# Usage: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
out="$here/build-fuzz"
targets=(sysex_text_fuzz ini_file_fuzz)
cmake -S "$here" -B "$out" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-O1" -DVELORIN_FUZZ=ON -DVELORIN_TESTS=OFF >/dev/null
cmake --build "$out" -j"$(nproc)" --target "${targets[@]}" >/dev/null
rm -f "$out"/*_fuzz-*  # failures of an earlier run
for target in "${targets[@]}"; do
  work="$out/corpus-$target"
  mkdir -p "$work"
  echo "== $target for ${seconds}s"
  "$out/$target" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
      -artifact_prefix="$out/$target-" "$work" "$here/fuzz/corpus/$target" 2>&1 | grep -E "^(stat::number_of_executed_units|stat::new_units_added|==|SUMMARY|INFO: seed|Done)" || true
  # libFuzzer exits non-zero and leaves an artifact when it finds a crash.
  if compgen -G "$out/$target-*" >/dev/null; then
    echo "$target found a failure:"; ls "$out/$target"-*; exit 1
  fi
done
