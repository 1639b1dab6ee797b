#!/usr/bin/env bash
# Installs the Debian packages Velorin needs and builds it in build/.
# Usage: scripts/setup.sh [run|test]
#   run   what building and running the two programs need; builds only velorin and velorin-cli
#         (a build folder made here has no test suite: VELORIN_TESTS=OFF)
#   test  (the default) also the test toolchain; builds everything, the test suite included
# Safe to run again: packages already present are not installed twice.
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-test}"

# Building (compiler, CMake, Qt, RtMidi, ALSA, JACK's library, the icons' converter) and
# running (a font for the window).
packages=(
  build-essential cmake pkg-config
  qt6-base-dev libgl-dev librtmidi-dev libasound2-dev libjack-jackd2-dev
  librsvg2-bin fonts-dejavu-core
)
case "$mode" in
run) ;;
test)
  # The sanitizers and fuzzing (clang), the formatting and map checks, the JACK and PipeWire servers,
  # GoogleTest, the window under Xvfb, memcheck, the benchmark's sender, the package checks.
  packages+=(
    clang libclang-rt-14-dev clang-format fonts-liberation
    jackd2 pipewire pipewire-bin pipewire-jack
    libgtest-dev libgmock-dev
    xvfb xauth xdotool imagemagick python3 python3-rtmidi python3-xlib valgrind
    dpkg-dev file lintian desktop-file-utils appstream devscripts
  )
  ;;
*)
  echo "usage: $0 [run|test]" >&2
  exit 2
  ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt-get update
  # jackd2 asks about realtime priority; nobody is there to answer.
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

build_type="${VELORIN_BUILD_TYPE:-RelWithDebInfo}"
if [ "$mode" = run ]; then
  # A build folder the test command made keeps its test suite; only the programs are built.
  tests=()
  [ -f build/CMakeCache.txt ] || tests=(-DVELORIN_TESTS=OFF)
  cmake -S . -B build -DCMAKE_BUILD_TYPE="$build_type" "${tests[@]}" >/dev/null
  cmake --build build -j"$(nproc)" --target velorin velorin-cli
else
  cmake -S . -B build -DCMAKE_BUILD_TYPE="$build_type" -DVELORIN_TESTS=ON >/dev/null
  cmake --build build -j"$(nproc)"
fi
