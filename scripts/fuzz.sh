#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer + UndefinedBehaviorSanitizer in
# build-fuzz and runs each for a bounded time. Non-zero on any crash, leak, sanitizer report,
# broken property, allocation above the limit or hang. Crashing inputs are left in
# build-fuzz/run/<target>/artifacts; save one in tests/fuzz/corpus, named after the fault, once
# it is fixed, and the test suite replays it through every check.
#
#   scripts/fuzz.sh [-t SECONDS] [-r RUNS] [-j JOBS] [-k] [TARGET...]
#     TARGET       a target's name, with or without its "fuzz_" (default: every target)
#     -t SECONDS   seconds per target (default MORVANTA_FUZZ_SECONDS; without either, the short
#                  run of the test suite: 30 s for each whole conversion, 15 s for the others)
#     -r RUNS      also stop a target after this many executions (default: no limit)
#     -j JOBS      targets run side by side (default 1)
#     -k           go on from the corpus that the last run of each target left (default: start
#                  afresh from the seeds)
#
# A long run, the two whole conversions side by side for half an hour each:
#   scripts/fuzz.sh -t 1800 -j 2 wav_to_flac flac_to_wav
# then each of the others for half an hour or a million executions, whichever comes first:
#   scripts/fuzz.sh -t 1800 -r 1000000 -j 2 read_riff_info remove_riff_info wav_tags flac_tags cover_file
#
# Each run starts from the saved inputs in tests/fuzz/corpus, the files of tests/data, the seeds
# that fuzz_seeds makes in code and, when MORVANTA_CORPUS names the real-world corpus (as
# scripts/test.sh does), its files; the WAV targets from the WAVs, the FLAC targets from the
# FLACs, the cover file from the images. What a run adds is in build-fuzz/run/<target>/corpus;
# its figures in build-fuzz/run/<target>/log.txt.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-fuzz"

seconds=${MORVANTA_FUZZ_SECONDS:-}
runs=
jobs=1
keep=0
while getopts "t:r:j:k" option; do
    case $option in
    t) seconds=$OPTARG ;;
    r) runs=$OPTARG ;;
    j) jobs=$OPTARG ;;
    k) keep=1 ;;
    *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))

# Each target with the seeds it starts from (wav, flac or image) and its short-run seconds.
declare -A kind=([fuzz_read_riff_info]=wav [fuzz_remove_riff_info]=wav [fuzz_wav_tags]=wav
    [fuzz_wav_to_flac]=wav [fuzz_flac_tags]=flac [fuzz_flac_to_wav]=flac [fuzz_cover_file]=image)
declare -A short_seconds=([fuzz_wav_to_flac]=30 [fuzz_flac_to_wav]=30)
# A whole conversion of a large input is slow to repeat; a few frames of audio reach every step.
declare -A max_length=([fuzz_wav_to_flac]=16384 [fuzz_flac_to_wav]=16384)
all_targets=(fuzz_read_riff_info fuzz_remove_riff_info fuzz_wav_tags fuzz_flac_tags
    fuzz_cover_file fuzz_wav_to_flac fuzz_flac_to_wav)

targets=()
for name in "${@:-${all_targets[@]}}"; do
    name=fuzz_${name#fuzz_}
    if [[ -z "${kind[$name]:-}" ]]; then
        echo "fuzz.sh: no target $name (there are: ${all_targets[*]})" >&2
        exit 2
    fi
    targets+=("$name")
done

echo "== fuzz build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DMORVANTA_TESTS=OFF -DMORVANTA_FUZZ=ON -DMORVANTA_SANITIZE=ON >/dev/null
cmake --build "$build" --target "${targets[@]}" fuzz_seeds -j"$(nproc)"

# The targets write each input to a file; memory-backed when there is such a folder.
if [[ -d /dev/shm && -w /dev/shm ]]; then
    export TMPDIR=/dev/shm
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

seeds="$build/run/seeds"
rm -rf "$seeds"
"$build/tests/fuzz/fuzz_seeds" "$seeds"

# Copies the starting inputs of one kind into the folder.
copy_seeds() {
    local kind=$1 folder=$2 extension
    cp "$root"/tests/fuzz/corpus/* "$seeds/$kind"/* "$folder/"
    case $kind in
    wav | flac) extension=$kind ;;
    *) return 0 ;;
    esac
    cp "$root"/tests/data/*."$extension" "$folder/"
    if [[ -n "${MORVANTA_CORPUS:-}" && -d "$MORVANTA_CORPUS" ]]; then
        # Under new names: several of the corpus's folders use the same ones.
        find "$MORVANTA_CORPUS" -type f -name "*.$extension" -print0 |
            while IFS= read -r -d '' file; do
                cp "$file" "$folder/corpus-$(echo "$file" | md5sum | cut -c1-12).$extension"
            done
    fi
}

# Runs one target; its output goes to its log, and its status to the file status.
run_target() {
    local target=$1 work="$build/run/$1"
    local time=${seconds:-${short_seconds[$target]:-15}}
    local -a limits=(-max_total_time="$time")
    if [[ -n "$runs" ]]; then
        limits+=(-runs="$runs")
    fi
    # -malloc_limit_mb: a single allocation above it is a failure, so a forged 4 GiB size that
    # were trusted would be caught even though the inputs are small; the most that is carried
    # (a 16 MiB picture or comment) stays below it.
    # The log is written through a pipe: the whole-conversion targets cap every regular file they
    # write at a few MiB, and a log opened by the shell would be cut off with them, taking the
    # final figures of a long run (and any report at its end) with it.
    if "$build/tests/fuzz/$target" "$work/corpus" "${limits[@]}" -dict="$work/dictionary" \
        -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64 -max_len="${max_length[$target]:-65536}" \
        -print_final_stats=1 -artifact_prefix="$work/artifacts/" 2>&1 | cat >"$work/log.txt"; then
        echo ok >"$work/status"
    else
        echo failed >"$work/status"
    fi
}

report() {
    local target=$1 work="$build/run/$1"
    echo "== $target"
    if [[ "$(cat "$work/status")" != ok ]]; then
        tail -n 60 "$work/log.txt"
        echo "FAILED: $target; inputs in $work/artifacts" >&2
        return 1
    fi
    # The last coverage figures (cov: edges, ft: features, corp: inputs/size), then the totals.
    grep -E '^#[0-9]+.*cov: ' "$work/log.txt" | tail -n 1 || true
    grep -E '^Done [0-9]+ runs|^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' \
        "$work/log.txt" || true
    echo "  corpus now $(find "$work/corpus" -type f | wc -l) inputs"
}

for target in "${targets[@]}"; do
    work="$build/run/$target"
    if ((keep)); then
        rm -rf "$work/artifacts" "$work/log.txt" "$work/status"
    else
        rm -rf "$work"
    fi
    mkdir -p "$work/corpus" "$work/artifacts"
    # Working copies: libFuzzer adds what it finds to its first corpus folder.
    copy_seeds "${kind[$target]}" "$work/corpus"
    chmod -R u+w "$work/corpus"
    case ${kind[$target]} in
    wav) cat "$root"/tests/fuzz/dictionaries/{wav,image}.dict >"$work/dictionary" ;;
    flac) cat "$root"/tests/fuzz/dictionaries/{flac,image}.dict >"$work/dictionary" ;;
    image) cp "$root"/tests/fuzz/dictionaries/image.dict "$work/dictionary" ;;
    esac
done

failed=0
running=0
for target in "${targets[@]}"; do
    if ((running >= jobs)); then
        wait -n || true
        running=$((running - 1))
    fi
    echo "== fuzz $target (${seconds:-${short_seconds[$target]:-15}}s${runs:+ or $runs runs})"
    run_target "$target" &
    running=$((running + 1))
done
wait
for target in "${targets[@]}"; do
    report "$target" || failed=1
done
if ((failed)); then
    exit 1
fi
echo "Fuzzing found nothing."
