#!/usr/bin/env bash
# Makes a 64-bit Wine prefix for the Windows tests, once per run: Wine's first
# start in a fresh prefix takes about 20 s, a copy of a prepared one a moment.
#   prepare-prefix.sh DIR
set -euo pipefail
dir=$1
rm -rf "$dir"
mkdir -p "$(dirname "$dir")"
export WINEPREFIX=$dir WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installer prompts: the tests need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
wineboot --init >/dev/null 2>&1
wineserver --wait
test -f "$dir/system.reg"
