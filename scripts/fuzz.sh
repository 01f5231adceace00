#!/usr/bin/env bash
# Builds the fuzz target for project files with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for SECONDS, on WORKERS processes (default 1).
# Inputs that crash, hang or leak are written to build/fuzz/artifacts/ and end the run with an
# error; keep each as a fixture under tests/fixtures/untrusted, which seeds later runs too.
# usage: scripts/fuzz.sh SECONDS [WORKERS]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:?usage: scripts/fuzz.sh SECONDS [WORKERS]}
workers=${2:-1}
bash "$root/scripts/setup.sh"

build="$root/build/fuzz"
cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 > /dev/null
cmake --build "$build"

# New inputs go to a corpus of the build tree; the committed seeds stay as they are.
mkdir -p "$build/corpus" "$build/artifacts"
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
parallel=()
[ "$workers" -le 1 ] || parallel=(-fork="$workers")
"$build/fuzz_project_load" "${parallel[@]}" -max_total_time="$seconds" -timeout=20 \
    -rss_limit_mb=2048 -malloc_limit_mb=512 -max_len=1048576 -print_final_stats=1 \
    -dict="$root/fuzz/project.dict" -artifact_prefix="$build/artifacts/" \
    "$build/corpus" "$root/fuzz/corpus" "$root/tests/fixtures/untrusted"
