#!/usr/bin/env bash
# Builds the Windows x64 producer on Debian 12 with MinGW-w64, installing
# what is missing (all from Debian's packages):
#
#   scripts/build-windows.sh            the producer, the simulated SDK and the example
#   scripts/build-windows.sh --tests    also the test suite, run under Wine
#
# Output (build/windows, or $VD_BUILD_ROOT/windows):
#   dist/VD2GenTL/    VD2GenTL.cti alone, to install next to the maker's SDK
#   dist/simulator/   its own copy of the producer, the simulated capture SDK
#                     and the example consumer
#   VD2GenTL-<version>-win64.zip   both folders
set -euo pipefail
cd "$(dirname "$0")/.."

tests=OFF
case "${1:-}" in
  --tests) tests=ON ;;
  "") ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac
jobs=${VD_JOBS:-$(nproc)}
build_root=${VD_BUILD_ROOT:-build}
build=$build_root/windows
deps=$build_root/windows-deps

scripts/install-deps.sh --windows

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# pugixml from Debian's source package: Debian ships no MinGW build of it,
# and libpugixml-dev has no sources. apt-get source needs a deb-src entry.
add_deb_src() {
  if apt-cache showsrc pugixml 2>/dev/null | grep -q '^Package: pugixml'; then
    return
  fi
  local list=/etc/apt/sources.list.d/vd2gentl-deb-src.sources
  local uri=http://deb.debian.org/debian
  local from
  from=$(awk '/^URIs:/ { uri = $2 } /^Suites:/ && / bookworm( |$)/ { print uri; exit }' \
           /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  [ -n "$from" ] && uri=$from
  echo "Adding a deb-src entry for bookworm main ($uri) in $list"
  printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$uri" | "${sudo_cmd[@]}" tee "$list" >/dev/null
  "${sudo_cmd[@]}" apt-get update -q
}

pugixml_dir=$(find "$deps" -maxdepth 3 -path '*/pugixml-*/src/pugixml.cpp' 2>/dev/null | head -n 1 || true)
if [ -z "$pugixml_dir" ]; then
  add_deb_src
  mkdir -p "$deps"
  (cd "$deps" && apt-get -q -o APT::Sandbox::User=root source pugixml)
  pugixml_dir=$(find "$deps" -maxdepth 3 -path '*/pugixml-*/src/pugixml.cpp' | head -n 1)
fi
pugixml_dir=$(cd "$(dirname "$pugixml_dir")/.." && pwd)

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release \
  -DVD_PUGIXML_SOURCE_DIR="$pugixml_dir" \
  -DVD_BUILD_TESTS=$tests \
  -DVD_WARNINGS_AS_ERRORS="${VD_WARNINGS_AS_ERRORS:-OFF}" >/dev/null
cmake --build "$build" -j "$jobs"

rm -rf "$build/dist"
cmake --install "$build" --prefix "$build/dist"
(cd "$build" && cpack -G ZIP -B "$PWD" >/dev/null)
echo "Windows files: $build/dist and $(ls "$build"/VD2GenTL-*-win64.zip)"

if [ "$tests" = ON ]; then
  ctest --test-dir "$build" --output-on-failure -j "$jobs"
fi
