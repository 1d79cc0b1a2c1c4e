#!/usr/bin/env bash
# Builds the console server and runs it in the foreground with its defaults
# (or with build/default/console/ZorvikSrv.ini, when one was put there).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default
cmake --build --preset default --target ZorvikConsole
exec build/default/console/ZorvikConsole
