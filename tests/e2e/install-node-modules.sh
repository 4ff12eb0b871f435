#!/usr/bin/env bash
# The end-to-end and page tests' npm packages (selenium-webdriver), from the committed lock file,
# in a folder of the build tree.
#
#   install-node-modules.sh DIR           installs them (the set-up: scripts/install-deps.sh
#                                         --node-modules DIR); nothing to do when DIR holds them
#   install-node-modules.sh --check DIR   fails, saying how to install them, unless DIR holds
#                                         exactly the lock file's packages (run by CTest first)
set -euo pipefail
src=$(cd "$(dirname "$0")" && pwd)
check=false
if [ "${1:-}" = "--check" ]; then
  check=true
  shift
fi
if [ $# -ne 1 ]; then
  echo "usage: install-node-modules.sh [--check] DIR" >&2
  exit 2
fi
dest=$(realpath -m "$1")  # absolute: the install below changes into it
if [ -f "$dest/node_modules/.installed-lock.json" ] && cmp -s "$src/package-lock.json" "$dest/node_modules/.installed-lock.json"; then
  exit 0
fi
if $check; then
  echo "The tests' npm packages are not installed in $dest (or are not those of tests/e2e/package-lock.json)." >&2
  echo "Install them with: scripts/install-deps.sh --node-modules $dest   (scripts/test.sh does this)" >&2
  exit 1
fi
command -v npm >/dev/null || {
  echo "npm not found: scripts/install-deps.sh installs it" >&2
  exit 1
}
mkdir -p "$dest"
cp "$src/package.json" "$src/package-lock.json" "$dest/"
cd "$dest"
npm ci --no-audit --no-fund --loglevel=error
cp "$src/package-lock.json" "$dest/node_modules/.installed-lock.json"
