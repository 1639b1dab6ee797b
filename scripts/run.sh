#!/usr/bin/env bash
# Installs what building and running need (not the test toolchain), builds the two programs
# and starts Velorin.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh" run
exec "$here/build/velorin"
