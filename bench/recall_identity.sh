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
10000 12 e973197a1752e94802d16b2e2c586a9d8693287187ee95ea234dd75b814b801d
10000 28 40cedd68005078ec1cc69a32cc9011bce6c6cab13754240d79172255463cfb04
100000 12 25511b1559bdb016aababf37c8e3d40a16334450f6326737236209c921de884d
RECORDED
exit $status
