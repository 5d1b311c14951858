#!/usr/bin/env bash
# Installs what the Windows build needs beside scripts/install-deps.sh: Debian's
# mingw-w64 cross compiler (POSIX thread model), Wine to run the tests, and
# GoogleTest's source to build for Windows. Idempotent; run as root (or with
# sudo available) on Debian 12.
set -euo pipefail

PACKAGES=(
  g++-mingw-w64-x86-64-posix
  wine wine64
  googletest
  util-linux
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# Without recommends: no 32-bit Wine, fonts or sound servers.
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
