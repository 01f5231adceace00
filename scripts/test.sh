#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite under Xvfb (the canvas needs a
# real OpenGL context, which Mesa's llvmpipe gives there).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"

build="$root/build/test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$build"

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

cd "$build"
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --output-on-failure -j "$(nproc)"
