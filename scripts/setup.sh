#!/usr/bin/env bash
# Installs what the builds need on a fresh Debian machine (only what is missing).
set -euo pipefail

packages=(cmake make g++ g++-multilib libgtest-dev libgmock-dev libbenchmark-dev libpng-dev
          zlib1g-dev clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
