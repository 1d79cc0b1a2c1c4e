#!/usr/bin/env bash
# Installs every Debian package the project needs, and only those missing.
# This array is the one list of them: add new needs here.
set -euo pipefail

PACKAGES=(
  build-essential
  g++
  clang
  cmake
  ninja-build
  pkg-config
  libuv1-dev
  libgtest-dev
  libgmock-dev
  libclang-rt-14-dev # sanitizer and libFuzzer runtimes for clang 14
  llvm               # llvm-symbolizer, for readable sanitizer reports
  clang-format
  python3
  util-linux # unshare
  iproute2
  procps
)

is_installed() {
  [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" == "install ok installed" ]]
}

missing=()
for package in "${PACKAGES[@]}"; do
  is_installed "$package" || missing+=("$package")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
as_root=()
if ((EUID != 0)); then
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends "${missing[@]}"
