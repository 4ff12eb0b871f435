#!/usr/bin/env bash
# Builds everything and runs every test. Usable on a fresh Debian 12 machine (as root).
#
#   scripts/test.sh          the full suite (RelWithDebInfo, in build/)
#   scripts/test.sh --asan   the unit and integration tests (the C++ test programs) built with
#                            AddressSanitizer and UndefinedBehaviorSanitizer, in build-asan/;
#                            any report fails the run. Not part of every CI run: it is slow.
#   scripts/test.sh --fuzz [seconds]
#                            the parsers' fuzz targets (tests/fuzz) built with clang, libFuzzer,
#                            AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz/, each
#                            run for the given seconds (default 60) from the seeds of tests/fuzz;
#                            a finding fails the run and its input is kept in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=full
fuzz_seconds=60
while (($#)); do
  case "$1" in
    --asan) mode=asan ;;
    --fuzz)
      mode=fuzz
      if [[ ${2:-} =~ ^[0-9]+$ ]]; then
        fuzz_seconds=$2
        shift
      fi
      ;;
    *)
      echo "usage: scripts/test.sh [--asan | --fuzz [seconds]]" >&2
      exit 2
      ;;
  esac
  shift
done
if [[ $mode == fuzz ]]; then
  scripts/install-deps.sh
  exec scripts/fuzz.sh "$fuzz_seconds"
fi
jobs=$(nproc)
if [[ $mode == asan ]]; then
  scripts/install-deps.sh
  # GCC 12 reports false "maybe uninitialized" warnings inside <regex> under the sanitizers.
  sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -Wno-maybe-uninitialized"
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_BUILD_SHELL=ON -DQUORVANE_WERROR=ON \
    -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_C_FLAGS="$sanitize" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
  cmake --build build-asan -j"$jobs"
  cd build-asan
  # The end-to-end and page tests drive WebKitGTK, whose own leaks and signals are not ours:
  # only the C++ test programs run here. Leak reports are on (ASan's default on Linux), except
  # for what system libraries keep for the life of the process (scripts/lsan.supp).
  export ASAN_OPTIONS="abort_on_error=0:detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$PWD/../scripts/lsan.supp"
  xvfb-run -a -s "-screen 0 1600x1000x24" ctest --output-on-failure -j"$jobs" --timeout 1200 \
    -E '^(e2e|page|style)[._]|^page_pictures$'
  exit 0
fi
# The set-up, the page and end-to-end tests' npm packages included: no test installs anything.
scripts/install-deps.sh --node-modules build/e2e-node
# Warnings fail the build here (and so in CI); a plain build only reports them.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_BUILD_SHELL=ON -DQUORVANE_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
cd build
# The shell's end-to-end tests need a display: run everything under a virtual one.
xvfb-run -a -s "-screen 0 1600x1000x24" ctest --output-on-failure -j"$jobs" --timeout 600
