#!/usr/bin/env bash
# Builds everything and runs every test. Usable on a fresh Debian 12 machine (as root).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_BUILD_SHELL=ON >/dev/null
cmake --build build -j"$jobs"
cd build
# The shell's end-to-end tests need a display: run everything under a virtual one.
xvfb-run -a -s "-screen 0 1600x1000x24" ctest --output-on-failure -j"$jobs" --timeout 600
