#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite under Xvfb (the canvas needs
# a real OpenGL context, which Mesa's llvmpipe gives there): once with AddressSanitizer and
# UndefinedBehaviorSanitizer, then in the ordinary build, whose summary ends the output.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"
jobs=$(nproc)

run_suite() { # build folder
    (cd "$1" && xvfb-run -a -s "-screen 0 1920x1080x24" ctest --output-on-failure -j "$jobs")
}

plain="$root/build/test"
cmake -S "$root" -B "$plain" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$plain"

sanitized="$root/build/sanitize"
cmake -S "$root" -B "$sanitized" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELLOQUIN_SANITIZE=address,undefined -DVELLOQUIN_BUILD_BENCH=OFF > /dev/null
cmake --build "$sanitized"

echo "== test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
LSAN_OPTIONS=suppressions="$root/tests/lsan.supp" \
    run_suite "$sanitized"

echo "== test suite"
run_suite "$plain"
