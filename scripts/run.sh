#!/usr/bin/env bash
# Installs what is missing, builds the default preset and runs keyfetch through
# a whole key installation against a local demo key service (scripts/demo.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  build/default/tools/aesutility/ZorV2AESUtility
  echo
  echo "keyfetch is a desktop program and this session has no display."
  echo "From a desktop session run:  bash scripts/demo.sh"
  exit 0
fi
exec bash scripts/demo.sh
