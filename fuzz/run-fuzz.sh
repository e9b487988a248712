#!/usr/bin/env bash
# Fuzzes one entry with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer, in a separate clang build (build-fuzz/).
#   fuzz/run-fuzz.sh [TARGET] [SECONDS]
# TARGET is convert-to-html (the default), html-to-text, recipient-table,
# letter-template, ods-reader, xlsx-reader, html-letter, run-journal or
# replies;
# SECONDS defaults to 60. A lone number is the seconds of
# convert-to-html. New inputs the fuzzer finds go to build-fuzz/corpus-TARGET;
# crash inputs to build-fuzz/artifacts-TARGET. Copy a crash input into the
# target's seed folder once it is fixed, so the ordinary tests keep checking it.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-fuzz"
target=convert-to-html
if [[ $# -gt 0 && ! $1 =~ ^[0-9]+$ ]]; then
    target=$1
    shift
fi
seconds=${1:-60}
case "$target" in
    convert-to-html) seeds="$root/fuzz/corpus" ;;
    html-to-text) seeds="$root/fuzz/corpus-twin" ;;
    html-letter) seeds="$root/fuzz/corpus-letter" ;;
    recipient-table) seeds="$root/fuzz/corpus-table" ;;
    letter-template) seeds="$root/fuzz/corpus-template" ;;
    run-journal) seeds="$root/fuzz/corpus-journal" ;;
    ods-reader) seeds="$root/fuzz/corpus-ods" ;;
    xlsx-reader) seeds="$root/fuzz/corpus-xlsx" ;;
    replies) seeds="$root/fuzz/corpus-replies" ;;
    *)
        echo "run-fuzz.sh: unknown target $target" >&2
        exit 2
        ;;
esac

if ! command -v clang++ >/dev/null; then
    echo "run-fuzz.sh: clang++ is not installed" >&2
    exit 1
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DTARNWICK_LIBFUZZER=ON -DBUILD_TESTING=OFF
fi
cmake --build "$build" --target "tarnwick-fuzz-$target"

mkdir -p "$build/corpus-$target" "$build/artifacts-$target"
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A generous time-out per input: on a shared, loaded machine a run of a few
# milliseconds was once stalled past 10 s and reported as a hang.
"$build/fuzz/tarnwick-fuzz-$target" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 \
    -max_len=65536 -artifact_prefix="$build/artifacts-$target/" "$build/corpus-$target" "$seeds"
