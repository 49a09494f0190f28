#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy at the root; every enabled check is an error) on the program's
# own sources in app/, convert/, tags/ and platform/, with the compile commands of the build
# folder given as $1. Non-zero on any finding.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:?usage: tidy.sh BUILD_DIR}" && pwd)
[[ -f "$build/compile_commands.json" ]] || {
    echo "tidy: no compile_commands.json in $build" >&2
    exit 1
}
cd "$root"
git ls-files 'app/*.cpp' 'convert/*.cpp' 'tags/*.cpp' 'platform/*.cpp' |
    xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet 2> >(grep -v ' warnings generated\.$' >&2)
