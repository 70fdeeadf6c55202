#!/bin/sh
# Runs a test program in a network namespace of its own, with only its loopback interface, when
# the machine allows one: a fixed loopback port is then this run's alone, and another checkout's
# tests on the same machine cannot hold it. Elsewhere the program runs as it is.
if unshare -n sh -c 'ip link set lo up' 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
fi
exec "$@"
