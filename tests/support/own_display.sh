#!/usr/bin/env bash
# Runs a command on an X server of its own, with no window manager:
#   own_display.sh COMMAND [ARGUMENT...]
# Tests running side by side on one server see each other's windows: which widget lies under a
# point and which window is active are asked of the server, and another test's window can be on
# top. The server picks a free display number itself, so parallel starts cannot collide.
set -euo pipefail
folder=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3> "$folder/display" > "$folder/log" 2>&1 &
server=$!
trap 'kill "$server" 2> /dev/null; wait "$server" 2> /dev/null; rm -rf "$folder"' EXIT
for _ in $(seq 200); do
    [ -s "$folder/display" ] && break
    kill -0 "$server" 2> /dev/null || break
    sleep 0.05
done
if [ ! -s "$folder/display" ]; then
    echo "the X server did not start:" >&2
    cat "$folder/log" >&2
    exit 1
fi
DISPLAY=":$(cat "$folder/display")" "$@"
