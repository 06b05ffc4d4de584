#!/usr/bin/env bash
# Runs one preset's whole test suite as scripts/test.sh does, beside one busy
# loop per core, and prints the time it took: the suite must pass on a
# machine that is doing other work.
#
#   scripts/busy-test.sh default|asan
#
# Builds the preset first (before the load starts). BUSY_LOOPS sets the number
# of busy loops (default: one per core; 0 gives a quiet run to compare with),
# JOBS the number of build and test jobs (default: the number of cores).
# The loops stop whenever the script ends, Ctrl+C included. Exits with
# ctest's status.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-}
case "$preset" in
  default | asan) ;;
  *) echo "usage: scripts/busy-test.sh default|asan" >&2; exit 2 ;;
esac
source scripts/jobs.sh
loops=${BUSY_LOOPS:-$(nproc)}
[[ $loops =~ ^[0-9]+$ ]] || { echo "busy-test.sh: BUSY_LOOPS is not a number: $loops" >&2; exit 2; }
export QT_QPA_PLATFORM=offscreen
if [ "$preset" = asan ]; then export KEYFETCH_TEST_TIME_FACTOR=${KEYFETCH_TEST_TIME_FACTOR:-3}; fi

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"

busy=()
stop_loops() {
  ((${#busy[@]})) || return 0
  kill "${busy[@]}" 2>/dev/null || :
  wait "${busy[@]}" 2>/dev/null || :
  busy=()
}
trap stop_loops EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
for ((i = 0; i < loops; ++i)); do
  sh -c 'while :; do :; done' &
  busy+=($!)
done

echo "=== preset $preset beside $loops busy loops"
start=$SECONDS
status=0
ctest --preset "$preset" -j "$jobs" || status=$?
took=$((SECONDS - start))
stop_loops
echo "=== preset $preset beside $loops busy loops: ctest status $status, $((took / 60)) min $((took % 60)) s"
exit "$status"
