#!/usr/bin/env bash
# Installs the end-to-end tests' npm packages (selenium-webdriver) into a folder of the build
# tree, from the committed lock file. Does nothing when that lock file is installed already.
set -euo pipefail
src=$(cd "$(dirname "$0")" && pwd)
dest=$1
mkdir -p "$dest"
if [ -f "$dest/node_modules/.installed-lock.json" ] && cmp -s "$src/package-lock.json" "$dest/node_modules/.installed-lock.json"; then
  exit 0
fi
cp "$src/package.json" "$src/package-lock.json" "$dest/"
cd "$dest"
npm ci --no-audit --no-fund --loglevel=error
cp "$src/package-lock.json" "$dest/node_modules/.installed-lock.json"
