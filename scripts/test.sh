#!/usr/bin/env bash
# Runs every test: installs what is missing, checks the formatting, builds normally and under
# AddressSanitizer + UndefinedBehaviorSanitizer (warnings fatal) and runs ctest on both, runs
# clang-tidy on the program's sources, runs the batch and conversion tests under ThreadSanitizer,
# builds everything as a plain Release with GCC and with clang, installs the .deb made from the
# GCC one and runs it, then the fuzz targets, then the end-to-end tests against the Windows build
# under Wine and the contents of its zip. Non-zero on any failure.
#   MORVANTA_SKIP_WINDOWS=1  leaves out the Windows build and its tests (a quicker local run)
#   MORVANTA_CORPUS=<folder> the real-world files for the whole-corpus run (default: the shared
#                            corpus beside the checkout, when there is one)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)

"$root/scripts/install-deps.sh" --test

echo "== format check"
mapfile -t sources < <(cd "$root" && git ls-files '*.cpp' '*.hpp' 2>/dev/null || true)
if ((${#sources[@]})); then
    (cd "$root" && clang-format --dry-run --Werror "${sources[@]}")
fi

run_suite() {
    local name=$1
    shift
    local build="$root/build-test-$name"
    echo "== $name build"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANTA_WERROR=ON "$@" \
        >/dev/null
    cmake --build "$build" -j"$jobs"
    echo "== $name tests"
    (cd "$build" && ctest --output-on-failure -j"$jobs" --timeout 900)
}

# The whole-corpus run reads real-world files from MORVANTA_CORPUS; a checkout that has the
# shared corpus beside it uses that one, and without it the run says that it left the part out.
if [[ -z "${MORVANTA_CORPUS:-}" && -d "$root/../shared/corpus" ]]; then
    MORVANTA_CORPUS=$(cd "$root/../shared/corpus" && pwd)
    export MORVANTA_CORPUS
fi
echo "== real-world corpus: ${MORVANTA_CORPUS:-none (MORVANTA_CORPUS not set; that part is skipped)}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_suite normal
echo "== clang-tidy"
"$root/scripts/tidy.sh" "$root/build-test-normal"
run_suite sanitize -DMORVANTA_SANITIZE=ON

# ThreadSanitizer over the code that converts files side by side: the batch and conversion tests,
# the end-to-end ones included, so the program they start is instrumented too. Only their targets
# are built, to keep this short; ctest leaves out the tests of the targets not built. The
# libraries we link are not instrumented and need no suppressions: each file's handles stay on
# the thread that converts it.
tsan_suite() {
    local build="$root/build-test-tsan"
    local -a targets launch=()
    mapfile -t targets < <(cd "$root/tests" &&
        find unit e2e -maxdepth 1 \( -name 'test_batch*.cpp' -o -name 'test_conversion*.cpp' \) |
        sed 's|/|_|; s|\.cpp$||' | sort)
    echo "== tsan build (${targets[*]})"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANTA_WERROR=ON \
        -DMORVANTA_TSAN=ON >/dev/null
    cmake --build "$build" -j"$jobs" --target "${targets[@]}"
    # GCC 12's ThreadSanitizer stops with "unexpected memory mapping" when the kernel spreads
    # mappings over more than 28 random bits; without address randomisation it runs anywhere.
    if (($(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0) > 28)); then
        launch=(setarch "$(uname -m)" -R)
    fi
    echo "== tsan tests"
    (cd "$build" && TSAN_OPTIONS=halt_on_error=1 "${launch[@]}" \
        ctest --output-on-failure -j"$jobs" --timeout 900 -E '_NOT_BUILT$')
}
tsan_suite

# As a packager or a user builds it: Release, warnings not fatal, tests included. Built only;
# the suites above ran the same code.
release_build() {
    local name=$1
    shift
    local build="$root/build-test-release-$name"
    echo "== release build with $name"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
    cmake --build "$build" -j"$jobs"
}
release_build gcc -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
release_build clang -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

echo "== Debian package"
"$root/scripts/test-deb.sh" "$root/build-test-release-gcc"

if [[ -x "$root/scripts/fuzz.sh" ]]; then
    echo "== fuzz"
    "$root/scripts/fuzz.sh"
fi
if [[ "${MORVANTA_SKIP_WINDOWS:-0}" != 1 ]]; then
    echo "== windows"
    "$root/scripts/test-windows.sh"
fi
echo "All test suites passed."
