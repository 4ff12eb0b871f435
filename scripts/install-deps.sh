#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that are missing. Quiet and fast when all are there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$here/packages.txt")
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  # Another apt or dpkg run holds the package lock: wait for it (up to ten minutes) instead of failing.
  lock=(-o DPkg::Lock::Timeout=600)
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get "${lock[@]}" update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
