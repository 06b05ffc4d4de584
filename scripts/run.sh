#!/usr/bin/env bash
# Installs what is missing, builds keyfetch and the cipher tool (default
# preset, nothing else) and runs keyfetch through a whole key installation
# against a local demo key service (scripts/demo.sh). JOBS sets the number of
# build jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
echo "==> Installing the missing packages (scripts/deps.sh)"
bash scripts/deps.sh
build=build/default
log=$build/demo-build.log
echo "==> Building keyfetch and ZorV2AESUtility (a few minutes the first time; log: $log)"
mkdir -p "$build"
if ! { cmake --preset default && cmake --build --preset default -j "$jobs" --target keyfetch ZorV2AESUtility; } \
    >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "The build failed; the whole log is $log." >&2
  exit 1
fi
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  "$build/tools/aesutility/ZorV2AESUtility"
  echo
  echo "keyfetch is a desktop program and this session has no display."
  echo "From a desktop session run:  bash scripts/demo.sh"
  exit 0
fi
exec bash scripts/demo.sh
