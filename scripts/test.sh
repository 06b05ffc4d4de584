#!/usr/bin/env bash
# Installs what is missing, builds both presets and runs every test in each,
# then builds the fuzz preset and replays every fuzz target's corpus, with 15
# seconds of fuzzing per target. JOBS sets the number of build and test jobs
# (default: the number of cores), e.g. JOBS=2 on a shared machine; the fuzz
# targets run half as many at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
bash scripts/deps.sh
export QT_QPA_PLATFORM=offscreen
for preset in default asan; do
  echo "=== preset $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  # The sanitizers make every step slower: the tests' deadlines (which only
  # catch hangs) stretch three times, unless the caller set a factor.
  if [ "$preset" = asan ]; then
    KEYFETCH_TEST_TIME_FACTOR=${KEYFETCH_TEST_TIME_FACTOR:-3} ctest --preset "$preset" -j "$jobs"
  else
    ctest --preset "$preset" -j "$jobs"
  fi
done
echo "=== preset fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
bash scripts/fuzz.sh --replay all 15
