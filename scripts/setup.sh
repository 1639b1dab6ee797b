#!/usr/bin/env bash
# Installs the Debian packages Velorin needs to build, run and test, and builds it in build/.
# Safe to run again: packages already present are not installed twice.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config clang libclang-rt-14-dev
  qt6-base-dev libgl-dev fonts-dejavu-core fonts-liberation
  librtmidi-dev libasound2-dev libjack-jackd2-dev jackd2
  pipewire pipewire-bin pipewire-jack
  libgtest-dev libgmock-dev clang-format
  xvfb xauth xdotool imagemagick python3-rtmidi python3-xlib valgrind
  librsvg2-bin dpkg-dev file lintian desktop-file-utils appstream
)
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
cmake -S . -B build -DCMAKE_BUILD_TYPE="$build_type" >/dev/null
cmake --build build -j"$(nproc)"
