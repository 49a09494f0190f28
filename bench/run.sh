#!/usr/bin/env bash
# Speed and memory of morvanta against the reference flac tool, on generated music-like signals:
#   - a 10-minute 16-bit/44.1 kHz stereo WAV and a 5-minute 24-bit/96 kHz stereo WAV, each
#     converted WAV->FLAC (against `flac -5`) and FLAC->WAV (against `flac -d`), the tools taking
#     turns run by run; medians, the ratio morvanta/flac and the peak RSS (/usr/bin/time);
#   - an album of 12 different 4-minute 16-bit/44.1 kHz stereo tracks, both ways: morvanta over
#     the folder (one process, its workers) against one `flac` process over all 12 files one after
#     another and against N = nproc `flac` processes side by side, each taking every N-th file
#     (what the machine can do at most); medians, both ratios and morvanta's peak RSS;
#   - a WAV of about 1 GiB both ways, to show that memory does not grow with the file;
#   - unless --no-huge: a FLAC whose WAV is over 4 GiB, which must come out as RF64 whose audio
#     equals the reference decoder's, even with a tag in the FLAC.
# Needs ffmpeg, flac, metaflac and /usr/bin/time.
# Usage: bench/run.sh [--album-only] [--no-huge] [--runs N]
#   --album-only  only the album case
# Environment: MORVANTA (binary to measure), BENCH_DIR (scratch folder, needs ~8 GiB),
# MORVANTA_JOBS (passed on to morvanta; unset, it picks its own number of workers).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

runs=5
huge=1
single=1
while [[ $# -gt 0 ]]; do
    case $1 in
    --album-only) single=0 ;;
    --no-huge) huge=0 ;;
    --runs) runs=$2; shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
    shift
done

for tool in ffmpeg ffprobe flac metaflac /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

if [[ -z ${MORVANTA:-} ]]; then
    build="$root/build-bench"
    # Warnings are checked by the test build; a benchmark should not stop on one.
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORVANTA_TESTS=OFF \
        -DMORVANTA_WERROR=OFF >/dev/null
    cmake --build "$build" --target morvanta -j"$(nproc)" >/dev/null
    MORVANTA="$build/morvanta"
fi

work=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/var/tmp}/morvanta-bench.XXXXXX")}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# Two sines a channel, a slow sweep and noise: compresses like real music, not like a test tone.
# Each variant has other pitches and sweeps, so that the tracks of an album differ.
make_wav() { # seconds rate codec name [variant]
    local v=${5:-0}
    local expr="0.35*sin(2*PI*$((220 + 20 * v))*t)"
    expr+="+0.2*sin(2*PI*($((1000 + 50 * v))+400*sin(0.$((30 + 2 * v))*t))*t)+0.08*(random(0)-0.5)"
    local expr2="0.35*sin(2*PI*$((330 + 25 * v))*t)"
    expr2+="+0.2*sin(2*PI*($((1500 + 40 * v))+300*sin(0.$((20 + 2 * v))*t))*t)+0.08*(random(1)-0.5)"
    ffmpeg -v error -y -f lavfi -i "aevalsrc=${expr}|${expr2}:s=$2:d=$1" -bitexact -c:a "$3" "$work/$4"
}

# One measured run: prints "<seconds> <peak RSS in KiB>".
measure() {
    local out
    out=$(mktemp "$work/time.XXXXXX")
    /usr/bin/time -f "%e %M" -o "$out" "$@" </dev/null >"$work/last.log" 2>&1 ||
        { cat "$work/last.log" >&2; exit 1; }
    cat "$out"
    rm -f "$out"
}

# morvanta converts beside its input, so each run gets a folder holding only (a link to) it.
run_morvanta() { # input expected-output-name
    rm -rf "$work/m"
    mkdir "$work/m"
    ln "$1" "$work/m/$(basename "$1")"
    local result
    result=$(measure "$MORVANTA" "$work/m/$(basename "$1")")
    grep -q "SUCCESS" "$work/last.log" || { cat "$work/last.log" >&2; exit 1; }
    [[ -s "$work/m/$2" ]] || { echo "no output $2" >&2; exit 1; }
    echo "$result"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
calc() { awk "BEGIN { print $1 }"; }

peak_rss_kib=0
note_rss() { if (($1 > peak_rss_kib)); then peak_rss_kib=$1; fi; }

# case name, its WAV and the FLAC the reference encoder makes of it
bench_case() { # label wav
    local label=$1 wav=$2 stem
    stem=$(basename "$wav" .wav)
    flac -s -f -5 -o "$work/$stem.flac" "$wav"
    local -a enc_m enc_f dec_m dec_f
    local i t r
    for ((i = 0; i < runs; i++)); do
        read -r t r < <(run_morvanta "$wav" "$stem.flac"); enc_m+=("$t"); note_rss "$r"
        read -r t r < <(measure flac -s -f -5 -o "$work/ref.flac" "$wav"); enc_f+=("$t")
        read -r t r < <(run_morvanta "$work/$stem.flac" "$stem.wav"); dec_m+=("$t"); note_rss "$r"
        read -r t r < <(measure flac -s -f -d -o "$work/ref.wav" "$work/$stem.flac"); dec_f+=("$t")
    done
    local em ef dm df
    em=$(printf '%s\n' "${enc_m[@]}" | median); ef=$(printf '%s\n' "${enc_f[@]}" | median)
    dm=$(printf '%s\n' "${dec_m[@]}" | median); df=$(printf '%s\n' "${dec_f[@]}" | median)
    printf '%-22s WAV->FLAC morvanta %6.2fs  flac -5 %6.2fs  ratio %.2f (target <= 1.03)\n' \
        "$label" "$em" "$ef" "$(calc "$em / $ef")"
    printf '%-22s FLAC->WAV morvanta %6.2fs  flac -d %6.2fs  ratio %.2f (target <= 0.90)\n' \
        "$label" "$dm" "$df" "$(calc "$dm / $df")"
}

album_tracks=12
cores=$(nproc)

# The album, made a few tracks at a time, and the FLACs the reference encoder makes of it.
make_album() {
    mkdir -p "$work/album-wav" "$work/album-flac"
    local k
    local -a pids=()
    for ((k = 1; k <= album_tracks; k++)); do
        make_wav 240 44100 pcm_s16le "album-wav/$(printf 'track%02d.wav' "$k")" "$k" &
        pids+=($!)
        if ((${#pids[@]} == cores || k == album_tracks)); then
            for pid in "${pids[@]}"; do wait "$pid"; done
            pids=()
        fi
    done
    flac -s -f -5 --output-prefix="$work/album-flac/" "$work"/album-wav/*.wav
}

# morvanta over a copy (links) of a whole folder, so that every run converts every file.
run_morvanta_album() { # folder output-extension
    rm -rf "$work/m"
    mkdir "$work/m"
    ln "$1"/* "$work/m/"
    local result outputs
    result=$(measure "$MORVANTA" "$work/m")
    outputs=$(find "$work/m" -maxdepth 1 -name "*.$2" -size +0 | wc -l)
    if (($(grep -c SUCCESS "$work/last.log") != album_tracks || outputs != album_tracks)); then
        cat "$work/last.log" >&2
        echo "expected $album_tracks .$2 outputs, found $outputs" >&2
        exit 1
    fi
    echo "$result"
}

# The flac tool with the given options over the files, in the given number of processes side by
# side, each taking every n-th file; with 1 it is the tool's own one-after-another run over all.
run_flac_split() { # processes output-folder options... -- files...
    local processes=$1 out=$2
    shift 2
    rm -rf "$out"
    mkdir "$out"
    # shellcheck disable=SC2016 # expanded by the inner shell
    measure bash -c '
        processes=$1 out=$2
        shift 2
        options=()
        while [[ $1 != -- ]]; do options+=("$1"); shift; done
        shift
        pids=()
        for ((k = 0; k < processes; k++)); do
            share=()
            for ((i = k; i < $#; i += processes)); do share+=("${@:i+1:1}"); done
            flac -s -f --output-prefix="$out/" "${options[@]}" "${share[@]}" &
            pids+=($!)
        done
        for pid in "${pids[@]}"; do wait "$pid" || exit 1; done' \
        flac-split "$processes" "$out" "$@"
}

# One direction's medians and ratios, from the times of each run separated by spaces.
album_line() { # direction tool morvanta-times one-by-one-times side-by-side-times
    local m one side
    m=$(tr ' ' '\n' <<<"$3" | median)
    one=$(tr ' ' '\n' <<<"$4" | median)
    side=$(tr ' ' '\n' <<<"$5" | median)
    printf '%s: morvanta %6.2fs  %s one by one %6.2fs  %d x %s side by side %6.2fs\n' \
        "$1" "$m" "$2" "$one" "$cores" "$2" "$side"
    printf '    ratio to one by one %.2f (target <= 0.58 on 2 cores), to side by side %.2f (target <= 1.05)\n' \
        "$(calc "$m / $one")" "$(calc "$m / $side")"
}

album_peak_rss_kib=0
bench_album() {
    local -a wavs flacs enc_m enc_1 enc_n dec_m dec_1 dec_n
    wavs=("$work"/album-wav/*.wav)
    flacs=("$work"/album-flac/*.flac)
    local i t r
    for ((i = 0; i < runs; i++)); do
        read -r t r < <(run_morvanta_album "$work/album-wav" flac); enc_m+=("$t")
        if ((r > album_peak_rss_kib)); then album_peak_rss_kib=$r; fi
        read -r t r < <(run_flac_split 1 "$work/ref" -5 -- "${wavs[@]}"); enc_1+=("$t")
        read -r t r < <(run_flac_split "$cores" "$work/ref" -5 -- "${wavs[@]}"); enc_n+=("$t")
        read -r t r < <(run_morvanta_album "$work/album-flac" wav); dec_m+=("$t")
        if ((r > album_peak_rss_kib)); then album_peak_rss_kib=$r; fi
        read -r t r < <(run_flac_split 1 "$work/ref" -d -- "${flacs[@]}"); dec_1+=("$t")
        read -r t r < <(run_flac_split "$cores" "$work/ref" -d -- "${flacs[@]}"); dec_n+=("$t")
    done
    album_line WAV-\>FLAC "flac -5" "${enc_m[*]}" "${enc_1[*]}" "${enc_n[*]}"
    album_line FLAC-\>WAV "flac -d" "${dec_m[*]}" "${dec_1[*]}" "${dec_n[*]}"
    printf 'peak RSS of morvanta over the album runs: %.1f MiB (%d workers at most; target <= 16 per worker)\n' \
        "$(calc "$album_peak_rss_kib / 1024")" "$((cores < album_tracks ? cores : album_tracks))"
}

echo "morvanta: $MORVANTA"
echo "runs per measurement: $runs (interleaved with the reference tool), medians shown"
echo "cores: $cores; morvanta's workers: ${MORVANTA_JOBS:-its default}"

if ((single)); then
    make_wav 600 44100 pcm_s16le cd.wav
    make_wav 300 96000 pcm_s24le hires.wav
    bench_case "10 min 16/44.1 stereo" "$work/cd.wav"
    bench_case "5 min 24/96 stereo" "$work/hires.wav"
    printf 'peak RSS of morvanta over these runs: %.1f MiB (target <= 20)\n' \
        "$(calc "$peak_rss_kib / 1024")"
fi

echo "album: $album_tracks different 4-minute 16/44.1 stereo tracks in one folder"
make_album
bench_album
rm -rf "$work/m" "$work/ref" "$work/album-wav" "$work/album-flac"

if ((!single)); then
    exit 0
fi

# Over 1 GiB: the 5-minute 24/96 file seven times over (35 minutes).
ffmpeg -v error -y -stream_loop 6 -i "$work/hires.wav" -bitexact -c copy "$work/long.wav"
read -r t enc_rss < <(run_morvanta "$work/long.wav" long.flac)
mv "$work/m/long.flac" "$work/long.flac"
read -r t dec_rss < <(run_morvanta "$work/long.flac" long.wav)
printf '%.2f GiB WAV: peak RSS WAV->FLAC %.1f MiB, FLAC->WAV %.1f MiB (target <= 20)\n' \
    "$(calc "$(stat -c %s "$work/long.wav") / 1073741824")" \
    "$(calc "$enc_rss / 1024")" "$(calc "$dec_rss / 1024")"
rm -rf "$work/m" "$work/long.wav"

if ((huge)); then
    # 2 h 10 min of 24/96 stereo: 4.5 GB of audio, past what the 32-bit RIFF sizes can say.
    rm -f "$work/long.flac"
    ffmpeg -v error -stream_loop 25 -i "$work/hires.wav" -f s24le - |
        flac -s -f -0 --force-raw-format --endian=little --sign=signed --channels=2 --bps=24 \
            --sample-rate=96000 -o "$work/huge.flac" -
    metaflac --set-tag=TITLE=Huge "$work/huge.flac"
    read -r t r < <(run_morvanta "$work/huge.flac" huge.wav)
    out="$work/m/huge.wav"
    magic=$(head -c 4 "$out")
    ours=$(ffmpeg -v error -i "$out" -f s24le - | md5sum | cut -d' ' -f1)
    reference=$(flac -s -d -c --force-raw-format --endian=little --sign=signed "$work/huge.flac" |
        md5sum | cut -d' ' -f1)
    verdict=$([[ $magic == RF64 && $ours == "$reference" ]] && echo ok || echo FAILED)
    printf '%.2f GB WAV from FLAC: container %s, %.1fs, peak RSS %.1f MiB, audio equal to flac -d: %s\n' \
        "$(calc "$(stat -c %s "$out") / 1000000000")" "$magic" "$t" \
        "$(calc "$r / 1024")" "$verdict"
    [[ $verdict == ok ]]
fi
