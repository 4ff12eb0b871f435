#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang and runs each for the given seconds.
# Called by `scripts/test.sh --fuzz [seconds]` after the usual packages are installed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
clang_packages=(clang-16 libclang-rt-16-dev)
missing=()
for p in "${clang_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >/dev/null
fi

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVANE_BUILD_SHELL=OFF -DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_BUILD_BENCH=OFF -DQUORVANE_BUILD_FUZZ=ON \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target quorvane_fuzz

export ASAN_OPTIONS="abort_on_error=0:detect_leaks=1:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=()
for target in tests/fuzz/fuzz_*.cpp; do
  name=$(basename "$target" .cpp)
  corpus=build-fuzz/corpus/$name
  findings=build-fuzz/findings/$name
  mkdir -p "$corpus" "$findings"
  [[ -d tests/fuzz/seeds/$name ]] && cp -n tests/fuzz/seeds/"$name"/* "$corpus"/ 2>/dev/null || true
  echo "== $name: ${seconds} s"
  # -rss_limit_mb and -timeout make a slow or greedy input a finding too.
  if ! build-fuzz/tests/fuzz/"$name" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=262144 -artifact_prefix="$findings/" -print_final_stats=1 2>"build-fuzz/$name.log"; then
    failed+=("$name")
    tail -n 40 "build-fuzz/$name.log"
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "build-fuzz/$name.log" | sed "s/^/   /" || true
  grep -E 'cov: [0-9]+' "build-fuzz/$name.log" | tail -n 1 | sed "s/^/   /" || true
done
if ((${#failed[@]})); then
  echo "Findings in: ${failed[*]} (inputs in build-fuzz/findings/)" >&2
  exit 1
fi
echo "Every fuzz target ran ${seconds} s without a finding."
