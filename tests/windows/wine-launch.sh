#!/usr/bin/env bash
# Runs a Windows program under wine64 as a test node, in a Wine prefix of its
# own: a copy of the prepared prefix $ZORVIK_WINE_PREFIX (see
# prepare-prefix.sh), removed when the program has ended.
#   wine-launch.sh PROGRAM.exe [ARGUMENTS...]
#
# Each run has its own prefix, hence its own wineserver: Wine takes the
# computer name from the host name when its wineserver starts and keeps it in
# the prefix's registry, so nodes sharing one would share a name.
#
# Stopping: Wine turns SIGINT to its process into Ctrl-C for a console
# program. Windows has no SIGTERM, so SIGTERM or SIGINT to this script both
# reach the program as SIGINT (Ctrl-C). SIGKILL to this script kills the
# program too (its parent-death signal).
set -uo pipefail

program=$1
shift
: "${ZORVIK_WINE_PREFIX:?names the prepared Wine prefix}"
prefix=$(mktemp -d "${TMPDIR:-/tmp}/zorvik-wine-XXXXXX")
cleanup() {
  WINEPREFIX=$prefix wineserver -k 2>/dev/null
  rm -rf "$prefix"
}
trap cleanup EXIT
# The system files are only read: hard links are enough for them. The
# registry is written, so it is copied.
cp -al "$ZORVIK_WINE_PREFIX/drive_c" "$prefix/drive_c"
cp -a "$ZORVIK_WINE_PREFIX/dosdevices" "$ZORVIK_WINE_PREFIX"/*.reg \
  "$ZORVIK_WINE_PREFIX/.update-timestamp" "$prefix/"

export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
setpriv --pdeathsig KILL "${ZORVIK_WINE64:-/usr/lib/wine/wine64}" "$program" "$@" &
child=$!
trap 'kill -INT "$child" 2>/dev/null' INT TERM
# A trapped signal ends wait early; wait again until the program has ended.
while true; do
  wait "$child"
  status=$?
  kill -0 "$child" 2>/dev/null || break
done
exit "$status"
