#!/usr/bin/env bash
# Runs the libFuzzer targets of the fuzz preset.
#
#   scripts/fuzz.sh [--replay] [TARGET|all] [SECONDS]
#
# Each target first replays its checked-in corpus (fuzz/corpus/TARGET) once,
# then fuzzes for SECONDS (default 60; 0 replays only). New corpus entries go
# to a scratch folder, build/fuzz/scratch/TARGET, never into the checked-in
# corpus; crashing inputs go to build/fuzz/findings/TARGET/. The build takes
# JOBS jobs (default: the number of cores); several targets run FUZZ_JOBS at a
# time (default: half of JOBS, at least 1). --replay skips the build step, for
# a caller that has just built the preset; a failed build shows the end of its
# log (build/fuzz/fuzz-build.log). Exits non-zero when the build or a target
# fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh

build=1
if [ "${1:-}" = "--replay" ]; then build=0; shift; fi
target=${1:-all}
seconds=${2:-60}
fuzz_jobs=${FUZZ_JOBS:-$((jobs > 1 ? jobs / 2 : 1))}
[[ $fuzz_jobs =~ ^[1-9][0-9]*$ ]] || { echo "fuzz.sh: FUZZ_JOBS is not a number of jobs: $fuzz_jobs" >&2; exit 2; }
bin=build/fuzz/fuzz
scratch=build/fuzz/scratch
findings=build/fuzz/findings

if ((build)); then
  log=build/fuzz/fuzz-build.log
  mkdir -p build/fuzz
  if ! { cmake --preset fuzz && cmake --build --preset fuzz -j "$jobs"; } >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "fuzz.sh: the build failed; the whole log is $log." >&2
    exit 1
  fi
fi

targets=()
if [ "$target" = all ]; then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
else
  [ -x "$bin/$target" ] || { echo "fuzz.sh: no target $target in $bin" >&2; exit 2; }
  targets=("$target")
fi

# Options of single targets.
options_of() {
  case "$1" in
    getopt2) echo "-close_fd_mask=2" ;;  # the parser reports refused options on stderr
    *) echo "" ;;
  esac
}

run_one() {
  local name=$1 log
  mkdir -p "$scratch/$name" "$findings/$name"
  log="$findings/$name/last.log"
  local opts
  opts=$(options_of "$name")
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  # shellcheck disable=SC2086
  if ! "$bin/$name" $opts -runs=0 -artifact_prefix="$findings/$name/" "fuzz/corpus/$name" >"$log" 2>&1; then
    echo "FAIL $name: replay of fuzz/corpus/$name (see $log and $findings/$name/)"
    return 1
  fi
  if ((seconds > 0)); then
    # shellcheck disable=SC2086
    if ! "$bin/$name" $opts -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$findings/$name/" "$scratch/$name" "fuzz/corpus/$name" >"$log" 2>&1; then
      echo "FAIL $name: fuzzing found an input (see $log and $findings/$name/)"
      return 1
    fi
  fi
  local runs cov
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
  echo "ok   $name ${runs:+runs: $runs }${cov}"
}

mkdir -p "$findings"
status=$(mktemp -d)
trap 'rm -rf "$status"' EXIT
for name in "${targets[@]}"; do
  # A free slot is the end of a running target (each notes its own result).
  while (($(jobs -rp | wc -l) >= fuzz_jobs)); do wait -n || :; done
  run_one "$name" >"$status/$name" 2>&1 &
done
wait
failed=0
for name in "${targets[@]}"; do
  cat "$status/$name"
  grep -q '^ok ' "$status/$name" || failed=1
done
exit $failed
