#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests, the benchmarks and the
# demo need, only those missing. One group per line.
set -euo pipefail
packages=(
  build-essential cmake pkg-config
  libmbedtls-dev libcurl4-openssl-dev
  qt6-base-dev qt6-webengine-dev libgl-dev
  libqt6svg6
  libgtest-dev libgmock-dev libbenchmark-dev
  openssl python3 libnss3-tools xvfb xauth
  curl socat
  desktop-file-utils xdg-utils
  clang libclang-rt-14-dev clang-format
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  # Waits for another package manager (e.g. the system's automatic updates)
  # instead of failing at once.
  $SUDO apt-get -o DPkg::Lock::Timeout=300 update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}"
fi
