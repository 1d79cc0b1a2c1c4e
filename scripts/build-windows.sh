#!/usr/bin/env bash
# Cross-builds the Windows editions for x64 and x86 with mingw-w64:
#   1. installs the cross compilers and Wine, and adds a deb-src line for this
#      Debian suite so that libuv's Debian source package can be fetched;
#   2. builds libuv from that source with each mingw toolchain, into
#      build/windows-deps/<arch>/ (once: later runs reuse it);
#   3. configures and builds the presets windows-x64 and windows-x86.
# Usage: scripts/build-windows.sh [x64|x86]...   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."

ARCHES=("$@")
((${#ARCHES[@]} > 0)) || ARCHES=(x64 x86)
DEPS_DIR=build/windows-deps

PACKAGES=(
  g++-mingw-w64-x86-64-posix
  g++-mingw-w64-i686-posix
  binutils-mingw-w64-x86-64 # windres and windmc for resources and messages
  binutils-mingw-w64-i686
  wine   # the wine command and its tools (sc, net, reg),
  wine64 # the 64-bit loader that runs the x64 build
  dpkg-dev # apt-get source unpacks with dpkg-source
  cmake
  ninja-build
)

as_root() {
  if ((EUID == 0)); then "$@"; else sudo "$@"; fi
}

is_installed() {
  [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" == "install ok installed" ]]
}

install_packages() {
  local missing=() package
  for package in "${PACKAGES[@]}"; do
    is_installed "$package" || missing+=("$package")
  done
  ((${#missing[@]} == 0)) && return 0
  echo "build-windows: installing ${missing[*]}" >&2
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# The source list of the same suite as the installed system, so that the
# source matches the libuv the Linux build links.
add_source_list() {
  local list=/etc/apt/sources.list.d/zorvik-deb-src.sources
  [[ -f "$list" ]] && return 0
  local suite
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  echo "build-windows: adding deb-src for $suite" >&2
  as_root tee "$list" >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
}

fetch_libuv_source() {
  local source_dir="$DEPS_DIR/source"
  if compgen -G "$source_dir/libuv1-*/CMakeLists.txt" >/dev/null; then return 0; fi
  add_source_list
  mkdir -p "$source_dir"
  (cd "$source_dir" && apt-get source -q libuv1)
}

libuv_source() {
  local found
  found=$(compgen -G "$DEPS_DIR/source/libuv1-*/CMakeLists.txt" | head -n 1)
  dirname "$found"
}

toolchain_of() {
  case $1 in
    x64) echo cmake/mingw-x86_64.cmake ;;
    x86) echo cmake/mingw-i686.cmake ;;
    *) echo "build-windows: unknown architecture '$1' (x64 or x86)" >&2; return 1 ;;
  esac
}

build_libuv() {
  local arch=$1 prefix="$DEPS_DIR/$1/libuv"
  [[ -f "$prefix/lib/libuv_a.a" ]] && return 0
  echo "=== libuv for windows-$arch" >&2
  local build="$DEPS_DIR/$arch/libuv-build"
  cmake -S "$(libuv_source)" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/$(toolchain_of "$arch")" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PWD/$prefix" \
    -DLIBUV_BUILD_TESTS=OFF -DLIBUV_BUILD_BENCH=OFF -DBUILD_TESTING=OFF
  cmake --build "$build"
  cmake --install "$build"
}

build_project() {
  local arch=$1
  echo "=== preset windows-$arch" >&2
  cmake --preset "windows-$arch"
  cmake --build --preset "windows-$arch"
}

install_packages
fetch_libuv_source
for arch in "${ARCHES[@]}"; do
  toolchain_of "$arch" >/dev/null
  build_libuv "$arch"
  build_project "$arch"
done
