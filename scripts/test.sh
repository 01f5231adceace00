#!/usr/bin/env bash
# Installs what is missing, checks that every tracked source is formatted, then builds (warnings
# are errors) and runs the whole test suite, each widget test on an Xvfb server of its own (the
# canvas needs a real OpenGL context, which Mesa's llvmpipe gives there): once with
# AddressSanitizer and UndefinedBehaviorSanitizer, then in the ordinary build, whose summary ends
# the output. Before the suites the project reader is fuzzed for a minute. The suites include the
# checks that the model includes no widget header and that the companion program loads no widget
# library.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"
jobs=$(nproc)

echo "== format of the tracked sources"
(cd "$root" && git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror)

plain="$root/build/test"
cmake -S "$root" -B "$plain" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$plain"

sanitized="$root/build/sanitize"
cmake -S "$root" -B "$sanitized" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELLOQUIN_SANITIZE=address,undefined -DVELLOQUIN_BUILD_BENCH=OFF > /dev/null
cmake --build "$sanitized"

# The audio tests play through a PulseAudio server of the suite's own with a null sink, so the
# real player runs on machines without a sound card. It runs in the foreground of a child so that
# it is stopped by its own process id, however the tests end.
pulse_dir=$(mktemp -d)
XDG_RUNTIME_DIR="$pulse_dir" pulseaudio -n --daemonize=no --use-pid-file=no --exit-idle-time=-1 \
    --load="module-native-protocol-unix socket=$pulse_dir/native" --load=module-null-sink \
    > "$pulse_dir/log" 2>&1 &
pulse_pid=$!
trap 'kill "$pulse_pid" 2> /dev/null; wait "$pulse_pid" 2> /dev/null; rm -rf "$pulse_dir"' EXIT
export PULSE_SERVER="unix:$pulse_dir/native"
for _ in $(seq 50); do
    pactl info > /dev/null 2>&1 && break
    sleep 0.1
done
pactl info > /dev/null || { cat "$pulse_dir/log"; exit 1; }

echo "== fuzzing the project reader for 60 s"
fuzz_log="$root/build/fuzz.log"
if ! bash "$root/scripts/fuzz.sh" 60 > "$fuzz_log" 2>&1; then
    tail -n 60 "$fuzz_log"
    echo "the fuzzer found a fault: the input is in build/fuzz/artifacts"
    exit 1
fi
grep -E '^(Done|stat::number_of_executed_units)' "$fuzz_log" || true

run_suite() { # build folder
    (cd "$1" && ctest --output-on-failure -j "$jobs")
}

echo "== test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
LSAN_OPTIONS=suppressions="$root/tests/lsan.supp" \
    run_suite "$sanitized"

echo "== test suite"
run_suite "$plain"
