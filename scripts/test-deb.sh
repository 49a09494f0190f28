#!/usr/bin/env bash
# Packs the build folder given as $1 into a .deb with cpack, installs it with apt-get, converts a
# small tagged folder both ways with the installed /usr/bin/morvanta, checks the results with
# metaflac and exiftool, and removes the package again. Needs root (or sudo). Refuses to run
# when a morvanta package is installed already, so that it never replaces or removes one that
# someone else put there. Non-zero on any failure.
set -euo pipefail
build=$(cd "${1:?usage: test-deb.sh BUILD_DIR}" && pwd)

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi

fail() {
    echo "test-deb: $*" >&2
    exit 1
}

if dpkg-query -W -f='${Status}' morvanta 2>/dev/null | grep -q "install ok installed"; then
    fail "a morvanta package is installed already; remove it first"
fi

echo "== cpack -G DEB"
(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/morvanta_${version}_amd64.deb"
[[ -f "$deb" ]] || fail "no $deb"

depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "   $(basename "$deb"): $(stat -c %s "$deb") bytes"
echo "   Depends: $depends"
echo "   Recommends: $recommends"
depended=$(tr ',|' '\n\n' <<<"$depends" | awk '{print $1}')
for library in libsndfile1 libtag1v5 libflac12 libstdc++6 libc6; do
    grep -qxF "$library" <<<"$depended" || fail "Depends lacks $library"
done
[[ "$recommends" == ffmpeg ]] || fail "Recommends is not ffmpeg"
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in ./usr/bin/morvanta ./usr/share/man/man1/morvanta.1 ./usr/share/doc/morvanta/README.md \
    ./usr/share/doc/morvanta/LICENSE ./usr/share/doc/morvanta/THIRD-PARTY.md; do
    grep -qxF "$file" <<<"$contents" || fail "$file is not in the package"
done

work=$(mktemp -d)
installed=0
cleanup() {
    if ((installed)); then
        echo "== removing the package"
        DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get remove -y -qq morvanta >/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

echo "== apt-get install ./$(basename "$deb")"
cp "$deb" "$work/"
installed=1
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "$work/$(basename "$deb")" >/dev/null
[[ -x /usr/bin/morvanta ]] || fail "/usr/bin/morvanta is missing after the install"

echo "== the installed program, both ways"
album="$work/album"
mkdir "$album"
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=1" -ac 2 -ar 44100 -c:a pcm_s16le \
    -metadata title="Wave Title" -metadata artist="Wave Artist" "$album/one.wav"
ffmpeg -v error -f lavfi -i "color=c=red:s=16x16" -frames:v 1 "$album/cover.jpg"
ffmpeg -v error -f lavfi -i "sine=frequency=660:duration=1" -ac 1 -ar 48000 -c:a pcm_s24le \
    -map_metadata -1 -fflags +bitexact \
    "$work/two-source.wav"
flac -s -o "$album/two.flac" "$work/two-source.wav"
metaflac --set-tag="TITLE=Flac Title" --set-tag="ALBUM ARTIST=Flac Album Artist" \
    --set-tag="YEAR=1999" "$album/two.flac"

/usr/bin/morvanta "$album" <&- >"$work/transcript.txt"
grep -q "Successfully converted: 2" "$work/transcript.txt" || {
    cat "$work/transcript.txt"
    fail "the installed program did not convert both files"
}

flac -t -s "$album/one.flac" || fail "one.flac does not decode cleanly"
[[ $(metaflac --show-tag=TITLE "$album/one.flac") == "title=Wave Title" ]] ||
    fail "one.flac lacks the WAV's title"
[[ $(metaflac --show-tag=ARTIST "$album/one.flac") == "artist=Wave Artist" ]] ||
    fail "one.flac lacks the WAV's artist"
metaflac --export-picture-to="$work/picture.jpg" "$album/one.flac" ||
    fail "one.flac has no picture"
cmp -s "$work/picture.jpg" "$album/cover.jpg" || fail "one.flac's picture is not cover.jpg"

[[ $(exiftool -s3 -ID3:Title "$album/two.wav") == "Flac Title" ]] ||
    fail "two.wav lacks the FLAC's title"
[[ $(exiftool -s3 -ID3:Band "$album/two.wav") == "Flac Album Artist" ]] ||
    fail "two.wav lacks the FLAC's album artist"
[[ $(exiftool -s3 -ID3:Year "$album/two.wav") == 1999 ]] || fail "two.wav lacks the FLAC's year"
[[ $(exiftool -s3 -BitsPerSample "$album/two.wav") == 24 ]] || fail "two.wav is not 24-bit"
echo "test-deb: the package installs, converts both ways with tags, and is removed"
