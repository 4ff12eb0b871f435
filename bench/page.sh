#!/usr/bin/env bash
# The window's cost on the real launcher under Xvfb, by hand (not in CI): CPU of the launcher
# and its WebKit processes on the idle home screen (default settings, animations off, window
# minimised), memory after 1 (and with --long 10) minutes, and exec-to-mapped and
# exec-to-home-drawn times. Extra arguments go to bench/page_bench.py (--seconds, --repeats,
# --starts, --long, --only cpu|start|memory, --compositor, --launcher PATH).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${QUORVANE_PAGE_BENCH_NO_BUILD:-}" ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_BUILD_SHELL=ON >/dev/null
  cmake --build build -j"$(nproc)" --target quorvane-launcher
fi
exec python3 bench/page_bench.py "$@"
