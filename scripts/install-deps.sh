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
  qt6-base-dev      # the tray edition's widgets and its X11 tray icon
  libxcb1-dev       # the tray edition asks the X server for one atom
  fonts-dejavu-core # so the tray's menu and tooltip have a font to draw with
  xvfb              # the tray tests: a virtual display,
  trayer            # a real system-tray host,
  xdotool           # a mouse to drive it,
  imagemagick       # screenshots (import),
  x11-utils         # xwininfo and xprop, to look at the window tree,
  tesseract-ocr     # and OCR, to read the tooltip, menu and error box
  tesseract-ocr-eng
  libsystemd-dev    # the service edition: sd_notify, sd_booted, sd-bus
  systemd           # systemd-analyze, to verify the service's unit in tests
  nats-server       # the benchmark's comparison, under the same load
  scdoc             # the man pages' source format, turned into roff by the build
  man-db            # man -l, to check that they render
  dpkg-dev          # dpkg-shlibdeps, for the packages' dependencies (cpack -G DEB)
  fakeroot
  lintian           # the packages are checked in tests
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
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends "${missing[@]}"

# The benchmark runs its own nats-server on loopback ports; the package's
# system-wide service (port 4222, started at every boot) is not wanted.
if [[ " ${missing[*]} " == *" nats-server "* && -d /run/systemd/system ]]; then
  "${as_root[@]}" systemctl disable --now nats-server.service >/dev/null 2>&1 || true
fi
