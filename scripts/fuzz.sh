#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer + UndefinedBehaviorSanitizer in
# build-fuzz and runs each for a bounded time (about a minute in all), seeded with the saved
# inputs in tests/fuzz/corpus, the WAVs of tests/data and those of MORVANTA_CORPUS. Non-zero on
# any crash, leak, sanitizer report or hang. Crashing inputs are left in build-fuzz/run/<target>/artifacts;
# save one in tests/fuzz/corpus, named after the fault, once it is fixed.
#   MORVANTA_FUZZ_SECONDS  seconds per target (default 28)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-fuzz"
seconds=${MORVANTA_FUZZ_SECONDS:-28}
targets=(fuzz_read_riff_info fuzz_remove_riff_info)

echo "== fuzz build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DMORVANTA_TESTS=OFF -DMORVANTA_FUZZ=ON -DMORVANTA_SANITIZE=ON >/dev/null
cmake --build "$build" --target "${targets[@]}" -j"$(nproc)"

# The targets write each input to a file; memory-backed when there is such a folder.
if [[ -d /dev/shm && -w /dev/shm ]]; then
    export TMPDIR=/dev/shm
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

for target in "${targets[@]}"; do
    work="$build/run/$target"
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/artifacts"
    # Working copies: libFuzzer adds what it finds to its first corpus folder.
    cp "$root"/tests/fuzz/corpus/* "$root"/tests/data/*.wav "$work/corpus/"
    # The real-world corpus's WAVs too, when MORVANTA_CORPUS names it (scripts/test.sh does).
    if [[ -n "${MORVANTA_CORPUS:-}" && -d "$MORVANTA_CORPUS/taglib" ]]; then
        cp "$MORVANTA_CORPUS"/taglib/*.wav "$work/corpus/" 2>/dev/null || true
    fi
    chmod -R u+w "$work/corpus"
    echo "== fuzz $target (${seconds}s)"
    # -malloc_limit_mb: a single allocation above it is a failure, so a forged 4 GiB size that
    # were trusted would be caught even though the inputs are small.
    if ! "$build/tests/fuzz/$target" "$work/corpus" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64 \
        -max_len=65536 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
        >"$work/log.txt" 2>&1; then
        tail -n 60 "$work/log.txt"
        echo "FAILED: $target; inputs in $work/artifacts" >&2
        exit 1
    fi
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)|^#[0-9]+ *DONE' \
        "$work/log.txt" || true
    echo "  corpus now $(find "$work/corpus" -type f | wc -l) inputs"
done
echo "Fuzzing found nothing."
