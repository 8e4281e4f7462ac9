#!/usr/bin/env bash
# The chaos soak: the real shell follows an open chat while the development host
# streams into it with injected faults and one restart, then the chat is compared
# with the host's snapshot and the web process's memory growth after the first
# minute is checked. Prints a result table. Not part of the test command (which
# runs the one-minute form, tests/e2e/soak.e2e.ts).
#
#   bash scripts/soak.sh [--minutes N] [--rate EVENTS_PER_SECOND] [--faults LIST] [--memory-limit PERCENT]
#
# Defaults: 10 minutes, 100 events a second, the faults in soak.e2e.ts, a 5 % limit.
# Uses build/src/shell/lark (built with -DLARK_AUTOMATION=ON) unless LARK_BIN is set.
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=10 rate=100 limit=5 faults=
while [[ $# -gt 0 ]]; do
  case $1 in
    --minutes) minutes=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --faults) faults=$2; shift 2 ;;
    --memory-limit) limit=$2; shift 2 ;;
    -h|--help) sed -n 2,12p "$0"; exit 0 ;;
    *) echo "soak.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[[ $minutes =~ ^[0-9]+$ && $minutes -ge 1 ]] || { echo "soak.sh: --minutes takes a whole number of at least 1" >&2; exit 2; }

export LARK_BIN=${LARK_BIN:-$PWD/build/src/shell/lark}
[[ -x $LARK_BIN ]] || { echo "soak.sh: no shell at $LARK_BIN; build it with -DLARK_AUTOMATION=ON" >&2; exit 2; }

report=$(mktemp)
trap 'rm -f "$report"' EXIT
export LARK_SOAK_MINUTES=$minutes LARK_SOAK_RATE=$rate LARK_SOAK_REPORT=$report
[[ -n $faults ]] && export LARK_SOAK_FAULTS=$faults
# The limit only means something once there is more than a minute to compare.
[[ $minutes -ge 2 ]] && export LARK_SOAK_MEMORY_LIMIT=$limit

status=0
bash scripts/with-desktop.sh npx vitest run --config vitest.e2e.config.ts tests/e2e/soak.e2e.ts || status=$?
if [[ -s $report ]]; then cat "$report"; fi
if [[ $status -eq 0 ]]; then echo "soak: PASS"; else echo "soak: FAIL"; fi
exit $status
