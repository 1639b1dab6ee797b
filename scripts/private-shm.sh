#!/usr/bin/env bash
# Runs a command with a /dev/shm of its own (a private mount namespace with a fresh tmpfs).
# JACK servers keep a registry of at most eight servers in /dev/shm, and a server that is
# killed keeps its slot: the test servers get a registry that ends with the run, so no run
# can fill up the machine's, nor be stopped by one that is full. Without the rights for it,
# the command runs as it is.
set -euo pipefail
if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
  exec unshare -m --propagation private bash -c \
    'mount -t tmpfs -o size=1g,mode=1777 velorin-shm /dev/shm && exec "$@"' bash "$@"
fi
exec "$@"
