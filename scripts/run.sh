#!/usr/bin/env bash
# Sets everything up and starts Velorin.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh"
exec "$here/build/velorin"
