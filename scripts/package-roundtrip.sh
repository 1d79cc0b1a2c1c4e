#!/usr/bin/env bash
# Opt-in, as root: installs the zorvik and zorvik-tray packages made by
# cpack in a build tree (default build/default), checks what installing did,
# then purges both and checks that they left nothing but the user. It changes
# this machine (packages, the user zorvik for a while), so it is not part of
# the tests. A user zorvik that this script made is removed again at the end.
#   scripts/package-roundtrip.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/default}
if ((EUID != 0)); then
  echo "package-roundtrip: run as root: it installs and purges packages" >&2
  exit 1
fi
for package in zorvik zorvik-tray; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed; then
    echo "package-roundtrip: $package is installed already; purge it first" >&2
    exit 1
  fi
done

debs=$(mktemp -d)
had_user=no
getent passwd zorvik >/dev/null && had_user=yes
cleanup() {
  dpkg --purge zorvik-tray zorvik >/dev/null 2>&1 || true
  if [[ $had_user == no ]] && getent passwd zorvik >/dev/null; then
    deluser --system --quiet zorvik >/dev/null 2>&1 || true
    delgroup --system --quiet zorvik >/dev/null 2>&1 || true
  fi
  rm -rf "$debs"
}
trap cleanup EXIT

fail() {
  echo "package-roundtrip: FAILED: $*" >&2
  exit 1
}
check() {
  local what=$1
  shift
  "$@" || fail "$what"
  echo "ok: $what"
}

(cd "$build" && cpack -G DEB -B "$debs" >/dev/null)
version=$(dpkg-deb -f "$debs"/zorvik_*.deb Version)
# apt-get resolves the dependencies that dpkg -i would only complain about.
env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=300 \
  "$debs/zorvik_${version}_amd64.deb" "$debs/zorvik-tray_${version}_amd64.deb" >/dev/null

check "the system user zorvik exists" getent passwd zorvik
check "the ini is 0640 root:zorvik" \
  test "$(stat -c '%a %U:%G' /etc/zorvik/ZorvikSrv.ini)" = "640 root:zorvik"
check "the ini is a conffile of zorvik" \
  sh -c "dpkg-query -W -f='\${Conffiles}' zorvik | grep -q /etc/zorvik/ZorvikSrv.ini"
check "the unit is tracked by dpkg" \
  sh -c "dpkg -S /lib/systemd/system/ZorvikService.service | grep -q '^zorvik:'"
check "zorvik-client runs from /usr/bin" \
  test "$(/usr/bin/zorvik-client --version)" = "zorvik-client $version"
check "the user zorvik can read the ini through the link" \
  runuser -u zorvik -- test -r /usr/lib/zorvik/ZorvikSrv.ini
check "the service is neither enabled nor started" \
  test ! -e /etc/systemd/system/multi-user.target.wants/ZorvikService.service

dpkg --purge zorvik-tray zorvik >/dev/null
check "purge removed the ini" test ! -e /etc/zorvik/ZorvikSrv.ini
check "purge removed the override" sh -c "! dpkg-statoverride --list /etc/zorvik/ZorvikSrv.ini"
check "purge removed the programs" test ! -e /usr/lib/zorvik
check "purge removed the unit" test ! -e /lib/systemd/system/ZorvikService.service
echo "package-roundtrip: all passed"
