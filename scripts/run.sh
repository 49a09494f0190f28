#!/usr/bin/env bash
# Converts the WAV and FLAC files among the given files and folders: installs what is missing,
# builds a Release binary when the build is missing or stale, and runs it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$root/scripts/install-deps.sh" >&2
build="$root/build-release"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORVANTA_TESTS=OFF >&2
fi
# The build itself decides what is stale.
cmake --build "$build" --target morvanta -j"$(nproc)" >&2
exec "$build/morvanta" "$@"
