#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts Velloquin 2D; arguments go to the program.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVELLOQUIN_BUILD_TESTS=OFF -DVELLOQUIN_BUILD_BENCH=OFF > /dev/null
cmake --build "$root/build/release"
exec "$root/build/release/bin/velloquin2d" "$@"
