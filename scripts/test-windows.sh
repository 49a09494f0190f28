#!/usr/bin/env bash
# Runs the end-to-end tests against the Windows build under Wine: builds morvanta.exe and its zip
# (scripts/build-windows.sh, dependencies cached, warnings fatal), checks what the zip holds,
# builds a stand-in ffmpeg.exe and the Linux e2e test programs, which then start the .exe through
# scripts/wine-morvanta.sh and read what it wrote.
# Tests that need POSIX stand-in programs on the Unix PATH, or that run the Linux binary on
# purpose, are left out. Non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)
started=$SECONDS

"$root/scripts/install-deps.sh" --test
"$root/scripts/build-windows.sh" -DMORVANTA_WERROR=ON

echo "== Windows zip"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$root/build-windows/CMakeCache.txt")
name="morvanta-$version-windows-x64"
zip="$root/build-windows/$name.zip"
expected=(morvanta.exe README.txt LICENSE.txt THIRD-PARTY.txt licenses/libsndfile.txt
    licenses/taglib-lgpl.txt licenses/taglib-mpl.txt licenses/flac.txt licenses/libogg.txt
    licenses/libvorbis.txt licenses/opus.txt licenses/nettle-lgpl.txt licenses/nettle-gpl2.txt
    licenses/nettle-gpl3.txt licenses/mingw-w64-runtime.txt licenses/gcc-runtime.txt)
unpacked="$root/build-windows/zip-check"
rm -rf "$unpacked"
mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$zip")
if ! diff <(printf '%s\n' "${expected[@]}" | sort) \
    <(cd "$unpacked/$name" && find . -type f | sed 's|^\./||' | sort); then
    echo "the zip's files differ from the list above" >&2
    exit 1
fi
# Stripped, and strip stamps the PE header anew: the same code is what must match.
x86_64-w64-mingw32-objcopy -O binary --only-section=.text "$unpacked/$name/morvanta.exe" \
    "$unpacked/zipped.text"
x86_64-w64-mingw32-objcopy -O binary --only-section=.text "$root/build-windows/morvanta.exe" \
    "$unpacked/built.text"
cmp "$unpacked/zipped.text" "$unpacked/built.text"
for file in "${expected[@]}"; do
    [[ -s "$unpacked/$name/$file" ]] || {
        echo "$file is empty in the zip" >&2
        exit 1
    }
done
grep -q "GNU LESSER GENERAL PUBLIC LICENSE" "$unpacked/$name/licenses/libsndfile.txt"
grep -q "Mozilla Public License" "$unpacked/$name/licenses/taglib-mpl.txt"
grep -q "Xiph" "$unpacked/$name/licenses/flac.txt"
grep -q "GNU LESSER GENERAL PUBLIC LICENSE" "$unpacked/$name/licenses/nettle-lgpl.txt"
grep -q "MIT License" "$unpacked/$name/LICENSE.txt"
# Written for a Windows reader: no Markdown, nothing about the Linux packages or the repository's
# scripts, and where the sources are.
if grep -qE '\.deb([^a-z]|$)|scripts/|`|^#' "$unpacked/$name/THIRD-PARTY.txt"; then
    echo "THIRD-PARTY.txt is not the text for Windows readers" >&2
    exit 1
fi
grep -q "sources.debian.org" "$unpacked/$name/THIRD-PARTY.txt"
grep -q "Song_converted.flac" "$unpacked/$name/README.txt"
grep -q "gets no cover" "$unpacked/$name/README.txt"
grep -q "name is replaced" "$unpacked/$name/README.txt"
echo "   $name.zip: $(stat -c %s "$zip") bytes, ${#expected[@]} files"

echo "== stand-in ffmpeg.exe"
fake_bin="$root/build-windows/fake-bin"
mkdir -p "$fake_bin"
if [[ ! "$fake_bin/ffmpeg.exe" -nt "$root/tests/windows/fake_ffmpeg.cpp" ]]; then
    x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -municode -static -Wall -Wextra -Werror \
        "$root/tests/windows/fake_ffmpeg.cpp" -o "$fake_bin/ffmpeg.exe"
fi

echo "== test helpers"
helpers="$root/build-windows/test-helpers"
mkdir -p "$helpers"
for helper in end_abruptly short_name swap_unfinished run_raw hold_unshared; do
    if [[ ! "$helpers/$helper.exe" -nt "$root/tests/windows/$helper.cpp" ]]; then
        x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -municode -static -Wall -Wextra -Werror \
            "$root/tests/windows/$helper.cpp" -o "$helpers/$helper.exe"
    fi
done

echo "== e2e test programs"
host="$root/build-windows-host"
cmake -S "$root" -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANTA_WERROR=ON \
    >/dev/null
targets=()
for source in "$root"/tests/e2e/*.cpp; do
    targets+=("e2e_$(basename "$source" .cpp)")
done
cmake --build "$host" --target "${targets[@]}" -j"$jobs"

echo "== Wine"
export WINEPREFIX="$root/build-windows/wine"
export WINEDEBUG=-all
# No Mono or Gecko installer: the program needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
# One persistent wineserver for the whole run, started first and detached from this script's
# output: a cold start keeps a piped standard error open for seconds after the program has
# ended. A server left on this prefix by an earlier run would refuse the new one.
mkdir -p "$WINEPREFIX"
wineserver -k </dev/null >/dev/null 2>&1 || true
wineserver -w </dev/null >/dev/null 2>&1 || true
wineserver -p </dev/null >/dev/null 2>&1
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    wineboot --init </dev/null >/dev/null 2>&1
fi
wine cmd /c exit </dev/null >/dev/null 2>&1
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT

# The whole-corpus run reads real-world files from MORVANTA_CORPUS; a checkout that has the
# shared corpus beside it uses that one, and without it the run says that it left the part out.
if [[ -z "${MORVANTA_CORPUS:-}" && -d "$root/../shared/corpus" ]]; then
    MORVANTA_CORPUS=$(cd "$root/../shared/corpus" && pwd)
    export MORVANTA_CORPUS
fi
echo "== real-world corpus: ${MORVANTA_CORPUS:-none (MORVANTA_CORPUS not set; that part is skipped)}"
export MORVANTA_BINARY_OVERRIDE="$root/scripts/wine-morvanta.sh"
export MORVANTA_WINDOWS_EXE="$root/build-windows/morvanta.exe"
export MORVANTA_WINDOWS_FAKE_BIN="$fake_bin"
export MORVANTA_WINDOWS_HELPERS="$helpers"
# Left out: the ffmpeg fallback tests, which put shell scripts first on the Unix PATH (neither
# Wine's search path nor CreateProcessW can run them; WindowsFallback covers that path with a
# stand-in ffmpeg.exe); the transcripts that assert the Linux folder rules (exact letter case
# in patterns and order, or two names that differ only in case) or use a Unix FIFO (WindowsBuild
# asserts the Windows rules); and the suites that start the Linux binary themselves under POSIX
# limits and signals, or with names that Windows forbids (colons, newlines); and the POSIX
# permission bits and peak memory of the Linux binary.
excluded='^e2e\.(ExternalDecoder\.|Names/OggFlacNames\.|TagRoundTrip\.ExternalDecoder'
excluded+='|BatchTranscript\.(NothingFound|OrderIsByCodePointNotByNumber|OddFolderEntries'
excluded+='|FileRemovedAfterCollection|SeveralWorkersLeaveWhatOneWorkerLeaves)$'
excluded+='|Workers/Transcript\.(OrderIsByCodePointNotByNumber|OddFolderEntries|AnOutputOfThisRunIsNeverReplaced)/'
excluded+='|MachineFaults\.|Signals/|FileNames\.|Names/FileNames\.|Modes/OutputPermissions\.'
excluded+='|Inputs/MemoryBound\.)'
echo "== e2e tests against morvanta.exe"
(cd "$host" && ctest -L e2e -E "$excluded" --output-on-failure -j"$jobs" --timeout 900)
echo "Windows end-to-end tests passed in $((SECONDS - started)) s."
