#!/usr/bin/env bash
# Builds and runs the install benchmark: a synthetic Minecraft mirror served over loopback,
# a cold, a warm and a repair install against the curl reference. Extra arguments go to
# install_bench (--runs N, --work DIR). The mirror (about 1 GiB) is kept in the work folder.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target install_bench
exec build/bench/install_bench "$@"
