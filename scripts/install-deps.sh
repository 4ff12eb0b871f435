#!/usr/bin/env bash
# The set-up: installs the Debian packages of scripts/packages.txt that are missing, and npm
# where the npm command is missing. Quiet and fast when all are there.
#
#   scripts/install-deps.sh [--node-modules DIR]
#
# --node-modules DIR also installs the end-to-end and page tests' npm packages into DIR
# (scripts/test.sh passes build/e2e-node).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
node_modules=""
while [ $# -gt 0 ]; do
  case "$1" in
    --node-modules)
      node_modules=${2:?--node-modules needs a folder}
      shift 2
      ;;
    *)
      echo "usage: scripts/install-deps.sh [--node-modules DIR]" >&2
      exit 2
      ;;
  esac
done
mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$here/packages.txt")
SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
# Another apt or dpkg run holds the package lock: wait for it (up to ten minutes) instead of failing.
lock=(-o DPkg::Lock::Timeout=600)
apt_install() {
  echo "Installing: $*"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get "${lock[@]}" update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get "${lock[@]}" install -y -qq --no-install-recommends "$@" >/dev/null
}
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt_install "${missing[@]}"
fi
# Debian's own nodejs comes without npm (a package of its own); a nodejs from elsewhere (for
# example NodeSource's) brings its own npm, which Debian's npm package would conflict with. So
# npm is installed only where the command is missing.
if ! command -v npm >/dev/null; then
  apt_install npm
fi
if [ -n "$node_modules" ]; then
  "$here/../tests/e2e/install-node-modules.sh" "$node_modules"
fi
