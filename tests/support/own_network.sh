#!/bin/sh
# Runs a test program in a network namespace of its own where the machine allows one: a fixed or
# freshly chosen loopback port is then this run's alone, and no other test on the machine can take
# it in between. The namespace has its loopback interface and a default route into a pair of
# virtual interfaces that lead nowhere but into each other, so the program sees a network (the web
# view's navigator.onLine) while nothing it sends can leave the namespace. Where the namespace or
# its interfaces cannot be made, the program runs as it is.
setup='ip link set lo up && ip link add tolva0 type veth peer name tolva1 && ip link set tolva0 up &&
  ip link set tolva1 up && ip route add default dev tolva0'
if unshare -n sh -c "$setup" 2>/dev/null; then
  exec unshare -n sh -c "$setup"' && exec "$0" "$@"' "$@"
fi
exec "$@"
