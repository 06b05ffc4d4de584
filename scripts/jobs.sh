# Sourced by the scripts: `jobs`, the number of jobs of every build and test
# run, is JOBS (default: the number of cores); lower it on a shared machine,
# e.g. JOBS=2. Exported, for the scripts that a script starts.
jobs=${JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]{0,3}$ ]]; then
  echo "${0##*/}: JOBS is not a number of jobs from 1 to 9999: $jobs" >&2
  exit 2
fi
export JOBS=$jobs
