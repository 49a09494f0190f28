#!/usr/bin/env bash
# Runs morvanta.exe under Wine the way Explorer starts it when files are dropped on it: every
# absolute Unix path becomes the same path on Wine's Z: drive, with backslashes. The test suite
# runs this in place of the Linux binary (MORVANTA_BINARY_OVERRIDE); scripts/test-windows.sh
# sets up the Wine prefix it uses.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
exe=${MORVANTA_WINDOWS_EXE:-$root/build-windows/morvanta.exe}

arguments=()
for argument in "$@"; do
    if [[ "$argument" == /* ]]; then
        argument="Z:$argument"
    fi
    arguments+=("${argument//\//\\}")
done
exec wine "$exe" "${arguments[@]}"
