#!/usr/bin/env bash
# The Windows part of the tests: cross-builds both Windows editions
# (scripts/build-windows.sh), prepares one Wine prefix for the run, then runs
# the real-process console tests (built by the default preset) against
# ZorvikConsole.exe of the x64 build under wine64, the service tests against
# ZorvikService.exe on Wine's Service Control Manager, and the tray tests
# against ZorvikSrv.exe docked into trayer on a virtual display. The x86 build
# is built and linked only: 32-bit programs cannot run on this kernel. Needs
# what scripts/install-deps.sh installs too (Xvfb, trayer, xdotool,
# imagemagick, tesseract).
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/build-windows.sh x64 x86

if [[ ! -x build/default/tests/e2e/e2e_console_test || ! -x build/default/tests/e2e/e2e_link_test ]]; then
  cmake --preset default
  cmake --build --preset default
fi

work_dir=$(mktemp -d "${TMPDIR:-/tmp}/zorvik-windows-XXXXXX")
trap 'WINEPREFIX="$work_dir/prefix" wineserver -k 2>/dev/null || true; rm -rf "$work_dir"' EXIT

echo "=== Wine prefix"
start=$SECONDS
tests/windows/prepare-prefix.sh "$work_dir/prefix"
echo "prepared in $((SECONDS - start)) s"

export ZORVIK_WINE_PREFIX="$work_dir/prefix"
# The processes of this run claim their ports here, unless the run of
# scripts/test.sh around it has a place for the claims of all its parts.
export ZORVIK_TEST_PORTS="${ZORVIK_TEST_PORTS:-$work_dir/ports}"
# Nodes and their prefix copies go here too: a node killed with SIGKILL leaves
# its copy behind, and this directory goes at the end.
export TMPDIR="$work_dir"
export ZORVIK_TEST_CONSOLE="$PWD/build/windows-x64/console/ZorvikConsole.exe"
export ZORVIK_TEST_LAUNCHER="$PWD/tests/windows/wine-launch.sh"
# What does not hold under Wine yet is left out here until it does (it runs
# against the Linux console as ever):
# - the Windows console ends its lines with CR LF and names its ini with a
#   drive letter (Z:/...): ConsoleCommandLine, ConsoleCheck, ConsoleLog and
#   the exact log of Admission.LinkClosedForItsUnsentBoundIsReportedOnce;
# - Windows has no SIGHUP or SIGUSR1: ConsoleSnapshot, ConsoleReload;
# - Windows's computer name is upper case and its resolver is not the
#   namespace's hosts file: Identity;
# - Wine takes neither TCP_KEEPCNT nor TCP_MAXRT, so a dead peer is found
#   only after the system's own keepalive timeouts: LostPeer;
# - the test build of the console that sets small bounds is built for Linux
#   only, so these would run it, not the Windows console: Shedding,
#   ClientInputBudget.
# ZORVIK_WINE_CONSOLE_FILTER='*' runs them all.
wine_known=ConsoleCommandLine.*:ConsoleCheck.*:ConsoleLog.*:ConsoleSnapshot.*:ConsoleReload.*
wine_known+=:Admission.LinkClosedForItsUnsentBoundIsReportedOnce:Identity.*:LostPeer.*
wine_known+=:Shedding.*:ClientInputBudget.*
console_filter=${ZORVIK_WINE_CONSOLE_FILTER:--$wine_known}
for binary in e2e_console_test e2e_link_test; do
  echo "=== $binary against ZorvikConsole.exe under wine64"
  build/default/tests/e2e/$binary --gtest_brief=1 --gtest_filter="$console_filter"
done
echo "=== ZorvikService.exe on Wine's Service Control Manager"
python3 -W ignore tests/windows/service_test.py build/windows-x64
echo "=== ZorvikSrv.exe in the notification area, under Xvfb with trayer"
python3 -W ignore tests/windows/tray_test.py build/windows-x64
echo "windows: all tests passed"
