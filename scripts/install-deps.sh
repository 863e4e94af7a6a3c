#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, if missing.
# With --windows: those of the Windows cross build and of its tests under
# Wine instead.
set -euo pipefail
if [ "${1:-}" = "--windows" ]; then
  packages=(
    cmake ninja-build g++-mingw-w64-x86-64-posix
    libfmt-dev libspdlog-dev googletest dpkg-dev
    wine wine64
  )
else
  packages=(
    build-essential g++ cmake ninja-build pkg-config
    libfmt-dev libspdlog-dev libpugixml-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libxml2-utils libaravis-dev libusb-1.0-0-dev locales clang-format
  )
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
