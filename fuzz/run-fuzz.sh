#!/usr/bin/env bash
# Fuzzes ConvertToHtml with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer, in a separate clang build (build-fuzz/).
#   fuzz/run-fuzz.sh [SECONDS]   default 60
# New inputs the fuzzer finds go to build-fuzz/corpus; crash inputs to
# build-fuzz/artifacts. Copy a crash input into fuzz/corpus once it is fixed,
# so the ordinary tests keep checking it.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-fuzz"
seconds=${1:-60}

if ! command -v clang++ >/dev/null; then
    echo "run-fuzz.sh: clang++ is not installed" >&2
    exit 1
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DTARNWICK_LIBFUZZER=ON -DBUILD_TESTING=OFF
fi
cmake --build "$build" --target tarnwick-fuzz-convert

mkdir -p "$build/corpus" "$build/artifacts"
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$build/fuzz/tarnwick-fuzz-convert" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -artifact_prefix="$build/artifacts/" "$build/corpus" "$root/fuzz/corpus"
