#!/usr/bin/env bash
# Builds and starts the launcher (under a virtual display when there is none).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_BUILD_SHELL=ON >/dev/null
cmake --build build -j"$(nproc)" --target quorvane-launcher
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" build/src/shell/quorvane-launcher "$@"
fi
exec build/src/shell/quorvane-launcher "$@"
