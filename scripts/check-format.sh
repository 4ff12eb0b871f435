#!/usr/bin/env bash
# Fails when a C++ source is not laid out as .clang-format says; prints the places.
set -euo pipefail
cd "$(dirname "$0")/.."
find src tests bench -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run --Werror
