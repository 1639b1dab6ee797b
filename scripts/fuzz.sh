#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (and AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each for a bounded time from the seed corpus in fuzz/corpus. Fails on a crash.
# Usage: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
out="$here/build-fuzz"
mkdir -p "$out"
rm -f "$out"/*_fuzz-*  # failures of an earlier run
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -I"$here" -I"$here/platform")
base=("$here/platform/base/Text.cpp" "$here/platform/base/MemoryStream.cpp")
clang++ "${flags[@]}" "$here/fuzz/SysExTextFuzz.cpp" "$here/midi/SysExText.cpp" "${base[@]}" -o "$out/sysex_text_fuzz"
clang++ "${flags[@]}" "$here/fuzz/IniFileFuzz.cpp" "$here/platform/base/IniFile.cpp" "$here/platform/base/FileAccess.cpp" "${base[@]}" -o "$out/ini_file_fuzz"
for target in sysex_text_fuzz ini_file_fuzz; do
  seeds="$here/fuzz/corpus/${target%%_fuzz}"
  seeds="${seeds/sysex_text/sysex}"; seeds="${seeds/ini_file/ini}"
  work="$out/corpus-$target"
  mkdir -p "$work"
  echo "== $target for ${seconds}s"
  "$out/$target" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
      -artifact_prefix="$out/$target-" "$work" "$seeds" 2>&1 | grep -E "^(stat::number_of_executed_units|stat::new_units_added|==|SUMMARY|INFO: seed|Done)" || true
  # libFuzzer exits non-zero and leaves an artifact when it finds a crash.
  if compgen -G "$out/$target-*" >/dev/null; then
    echo "$target found a failure:"; ls "$out/$target"-*; exit 1
  fi
done
