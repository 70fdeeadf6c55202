#!/bin/bash
# Checks that recall still gives the answers recorded before it was sped up, on generated stores
# too large for `make test` (tests/vemora/recall_identity_test.cpp covers the small ones): every
# field of every hit of 200 questions, compared through the SHA-256 of memory_probe's --dump.
# Takes about a minute and a half on a Release build.
#
#   bench/recall_identity.sh [BUILD_DIR]     (default build-bench)
set -uo pipefail
bin="${1:-build-bench}/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
while read -r turns k want; do
  store="$work/store$turns.json"
  [[ -f "$store" ]] || "$bin/memory_data_maker" --turns "$turns" --questions 200 > "$store" || exit 1
  got=$(env -i TMPDIR="${TMPDIR:-/tmp}" "$bin/memory_probe" run "$store" --k "$k" --dump 2>/dev/null |
        sha256sum | cut -d' ' -f1)
  if [[ "$got" == "$want" ]]; then
    echo "same: $turns turns, k=$k"
  else
    echo "DIFFERENT: $turns turns, k=$k" >&2
    status=1
  fi
done <<'RECORDED'
10000 12 53f27a8915ad8dedd42f3a950f1d5dafff4115f98182ecf707e5342dade75517
10000 28 8ed6245c5acd53b3fef8c315fdc32698529ab36ece6b55048d84c7366f71efbd
100000 12 fde91ad624b7533bb8faec8678daec88d841f10e54f29164fc4d4637182d3de6
RECORDED
exit $status
