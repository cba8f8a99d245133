#!/usr/bin/env bash
# Installs what the build needs on a Debian machine (as root) and configures one build tree; build it
# with cmake --build BUILD_DIR (scripts/run.sh and scripts/test.sh do).
# Usage: scripts/setup.sh BUILD_DIR [extra cmake arguments...]
set -euo pipefail
packages=(cmake ninja-build g++ binutils lld python3 libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev liblz4-dev zlib1g-dev)
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -ne 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
shift
# A compiler cache, where the machine has one, spares rebuilds of unchanged sources across trees.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE=/usr/bin/python3 \
  "${launcher[@]}" "$@" >/dev/null
