#!/usr/bin/env bash
# Uses the real program as a person would, from outside, on the X server DISPLAY names (one of its
# own, with no window manager): draws with the mouse on two layers, adds exposure time and a key,
# saves through the file dialog, quits, starts again, opens the file through the dialog and exports
# a movie; then starts once more with the file as its argument and saves it where it came from.
# What was seen before saving, what the file holds (read back by velloquin2d-cli) and what the
# reopened program shows must be the same pixels, frame by frame.
#   drive_the_program.sh BIN_DIR ARTEFACT_DIR
# BIN_DIR holds velloquin2d and velloquin2d-cli; on a failure ARTEFACT_DIR receives a screenshot
# and the program's output.
set -euo pipefail
bin=$(cd "$1" && pwd)
artefacts=$2
program="$bin/velloquin2d"
cli="$bin/velloquin2d-cli"

work=$(mktemp -d)
program_pid=
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2> /dev/null && wait "$program_pid" 2> /dev/null
    rm -rf "$work"
}
trap cleanup EXIT

step() { echo "== $*"; }
fail() {
    echo "FAIL: $*" >&2
    mkdir -p "$artefacts"
    import -window root "$artefacts/failure.png" 2> /dev/null || true
    cp "$work"/program*.log "$artefacts/" 2> /dev/null || true
    echo "screenshot and program output in $artefacts" >&2
    exit 1
}

# Polls COMMAND every tenth of a second until it succeeds or SECONDS have gone by.
wait_until() { # SECONDS WHAT COMMAND...
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        ((SECONDS < deadline)) || fail "no $what within $seconds s"
        sleep 0.1
    done
}

# --- a private desktop: its own home and settings ---------------------------------------------
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
# The file dialogs open in the working folder; the paths typed into them are absolute anyway.
cd "$work"

# --- looking at the screen -----------------------------------------------------------------------
main_window=

# The first visible window whose title matches REGEX (Qt adds " — Velloquin 2D" to titles).
window_named() { xdotool search --onlyvisible --name "$1" 2> /dev/null | head -n 1; }
has_window() { [ -n "$(window_named "$1")" ]; }
lacks_window() { [ -z "$(window_named "$1")" ]; }
only_main_window() { [ "$(xdotool search --onlyvisible --name . 2> /dev/null | wc -l)" -eq 1 ]; }

# A digest of what the main window shows, the status bar (whose texts come and go) left out.
window_digest() { import -window "$main_window" -crop 1440x870+0+0 +repage rgb:- | md5sum; }
canvas_digest() { import -window "$main_window" -crop 1000x560+100+110 +repage rgb:- | md5sum; }

differs_from() { [ "$("$1")" != "$2" ]; } # DIGEST_FUNCTION DIGEST
equals() { [ "$("$1")" = "$2" ]; }
settled() { # DIGEST_FUNCTION: the same picture twice, a tenth of a second apart
    local first
    first=$("$1")
    sleep 0.1
    [ "$("$1")" = "$first" ]
}

# Runs COMMAND and waits until it shows in the pixels of DIGEST_FUNCTION.
visibly() { # WHAT DIGEST_FUNCTION COMMAND...
    local what=$1 digest=$2 before
    shift 2
    wait_until 10 "settled window before $what" settled "$digest"
    before=$("$digest")
    "$@"
    wait_until 10 "visible change after $what" differs_from "$digest" "$before"
}

# The centre "x y" of the Nth button of the toolbar, separators not counted. The buttons are found
# in the pixels: below the menu bar the column at x = 10 enters the first button's fill colour,
# and along a row near that button's bottom every button is a run of that colour.
toolbar_button() { # N
    local fill top bottom
    read -r fill top bottom < <(import -window "$main_window" -crop 1x90+10+0 +repage txt:- |
        awk 'NR > 1 { split($1, at, /[,:]/); print at[2], $NF }' |
        awk 'NR == 1 { bar = $2 } $2 != bar && $2 == colour { end = $1; next }
             { if (colour != "" && end - start >= 10) { print colour, start, end; exit }
               colour = ($2 != bar) ? $2 : ""; start = $1; end = $1 }')
    [ -n "$fill" ] || fail "the toolbar was not found in the window's pixels"
    import -window "$main_window" -crop 1440x1+0+$((bottom - 3)) +repage txt:- |
        awk -v fill="$fill" -v wanted="$1" -v y=$(((top + bottom) / 2)) '
            NR > 1 { split($1, at, /[,:]/); x = at[1]
                     if ($NF == fill) { if (!inside) { inside = 1; start = x } last = x }
                     else if (inside) { inside = 0; if (last - start >= 20 && ++n == wanted) {
                         print int((start + last) / 2), y; exit } } }'
}

# --- doing things as a person would --------------------------------------------------------------
start_program() { # LOG [ARGUMENTS...]
    local log=$1
    shift
    "$program" "$@" > "$work/$log" 2>&1 &
    program_pid=$!
    wait_until 30 "main window" has_window '^Velloquin 2D 3\.4\.197'
    main_window=$(window_named '^Velloquin 2D 3\.4\.197')
    focus_main_window
    wait_until 10 "painted window" settled window_digest
}

# With no window manager nothing gives a window the keyboard, nor gives it back to the main window
# when a dialog closes; a person's click on the window would.
# Qt itself may move the focus once more while a dialog goes, so the focus has to stay put.
focus_main_window() { wait_until 10 "keyboard focus on the main window" main_window_keeps_focus; }
main_window_keeps_focus() {
    if [ "$(xdotool getwindowfocus)" != "$main_window" ]; then
        xdotool windowfocus "$main_window"
        return 1
    fi
    sleep 0.2
    [ "$(xdotool getwindowfocus)" = "$main_window" ]
}

quit_program() {
    xdotool key alt+F4
    wait_until 20 "end of the program after Exit" sh -c "! kill -0 $program_pid 2> /dev/null"
    local status=0
    wait "$program_pid" || status=$?
    program_pid=
    [ "$status" -eq 0 ] || fail "the program ended with status $status"
}

press() { xdotool key --delay 30 "$@"; }

# A stroke of 24 steps from (X0, Y0) to (X1, Y1), in window coordinates.
draw() { # X0 Y0 X1 Y1
    local moves=() i
    for i in $(seq 1 24); do
        moves+=(mousemove --window "$main_window" $(($1 + ($3 - $1) * i / 24)) $(($2 + ($4 - $2) * i / 24)))
    done
    xdotool mousemove --window "$main_window" "$1" "$2" mousedown 1 "${moves[@]}" mouseup 1
}

click() { xdotool mousemove --window "$main_window" "$1" "$2" click 1; }

# Opens the Nth menu of the menu bar (File is 0) from the keyboard once File is open, and picks
# its Mth item (the first is 0): opening a menu by arrow key makes its first item current.
menu_item() { # N M
    click 20 10
    local keys=() i
    for ((i = 0; i < $1; i++)); do keys+=(Right); done
    for ((i = 0; i < $2; i++)); do keys+=(Down); done
    press "${keys[@]}" Return
}

# Waits for the dialog titled TITLE and gives it the keyboard: keys pressed before would go to the
# window that had it.
focus_dialog() { # TITLE
    wait_until 10 "dialog \"$1\"" has_window "^$1"
    timeout 5 xdotool windowfocus --sync "$(window_named "^$1")" ||
        fail "the dialog \"$1\" took no focus"
}

# Waits for the dialog titled TITLE, types TEXT over its focused field and presses Return.
answer_dialog() { # TITLE TEXT
    focus_dialog "$1"
    press ctrl+a
    xdotool type --delay 5 "$2"
    press Return
    wait_until 10 "closing of the dialog \"$1\"" lacks_window "^$1"
}

# Waits until the dialogs of a command have closed and gives the keyboard back to the main window.
wait_for_main_window_alone() { # SECONDS WHAT
    wait_until "$1" "$2" only_main_window
    focus_main_window
}

# Exports every frame through "Export" > "PNG Sequence" into the new folder DIR.
export_png_sequence() { # DIR FRAMES
    mkdir -p "$1"
    menu_item 5 1
    answer_dialog "Export PNG Sequence" "$1"
    wait_until 30 "$2 exported frames in $1" test -e "$1/frame_$(printf %06d "$2").png"
    wait_for_main_window_alone 30 "end of the export"
}

# --- reading files back --------------------------------------------------------------------------
pixels() { ffmpeg -v error -i "$1" -f rawvideo -pix_fmt rgba - | md5sum; } # PNG
same_frames() { # WHAT DIR_A DIR_B FRAMES
    local dir frame name
    for dir in "$2" "$3"; do
        [ "$(find "$dir" -name 'frame_*.png' | wc -l)" -eq "$4" ] || fail "$1: not $4 frames in $dir"
        for frame in $(seq 1 "$4"); do
            name=$(printf 'frame_%06d.png' "$frame")
            [ -s "$dir/$name" ] || fail "$1: no $name in $dir"
        done
    done
    for frame in $(seq 1 "$4"); do
        name=$(printf 'frame_%06d.png' "$frame")
        [ "$(pixels "$2/$name")" = "$(pixels "$3/$name")" ] || fail "$1: frame $frame differs"
    done
}
frame_pixels() { pixels "$(printf '%s/frame_%06d.png' "$1" "$2")"; } # DIR FRAME

chosen_frames=12
# Each exposure frame added lengthens the scene by one frame.
frames=$((chosen_frames + 2))
scene="$work/projects/scene"
mkdir -p "$work/projects"

# --- first session: draw, time, save ------------------------------------------------------------
step "first start"
start_program program_first.log
blank=$(canvas_digest)

step "a new project of 960 x 540 with $chosen_frames frames"
press ctrl+n
focus_dialog 'New Velloquin 2D Project'
# From the preset list, four tabs reach the frame count past the colour, background and FPS.
press Tab Tab Tab Tab ctrl+a
xdotool type "$chosen_frames"
press Return
wait_for_main_window_alone 10 "closing of the new-project dialog"

step "a pencil stroke on the first layer"
visibly "the first stroke" canvas_digest draw 220 220 700 300
step "a second layer and a brush stroke on it"
# The properties panel's "Layers" tab, right of "Tool", shows the layer list.
visibly "the layer list" window_digest click 1226 74
visibly "the new layer in the list" window_digest press ctrl+shift+n
press b
visibly "the brush stroke" canvas_digest draw 320 520 820 420
step "a key on frame 3 of the second layer"
visibly "frame 3" window_digest press Right Right
visibly "the stroke on frame 3" canvas_digest draw 420 320 920 620
step "two exposure frames after frame 1 with the toolbar's \"Add Frame\""
visibly "frame 1" window_digest press Left Left
read -r add_x add_y < <(toolbar_button 6)
[ -n "${add_x:-}" ] || fail "the toolbar's sixth button (Add Frame) was not found"
visibly "the first added exposure frame" window_digest click "$add_x" "$add_y"
visibly "the second added exposure frame" window_digest click "$add_x" "$add_y"

step "what the program shows, exported as PNG frames"
export_png_sequence "$work/seen" "$frames"

step "Ctrl+S into the file dialog under a new name, then Exit"
press ctrl+s
answer_dialog "Save Project" "$scene"
wait_until 10 "saved file" test -s "$scene.velloquin2d"
wait_for_main_window_alone 10 "the end of saving"
quit_program

step "the file read back by velloquin2d-cli"
summary=$("$cli" info "$scene.velloquin2d") || fail "velloquin2d-cli cannot read the saved file"
echo "$summary"
[[ "$summary" == *'"width":960,"height":540,"fps":24,"frameStart":1,"frameEnd":'"$frames"','* ]] ||
    fail "the saved project does not have the size and frames chosen"
layers=$(grep -o '"name":"[^"]*"[^]]*"keys":\[[^]]*\]' <<< "$summary" |
    sed 's/"name":"\([^"]*\)".*"keys":\(.*\)/\1 \2/' | paste -sd ';')
[ "$layers" = "Drawing 1 [1];Drawing 2 [1,5]" ] ||
    fail "layers and keys saved as \"$layers\", not \"Drawing 1 [1];Drawing 2 [1,5]\""
"$cli" render "$scene.velloquin2d" "$work/saved" --background 2> /dev/null ||
    fail "velloquin2d-cli cannot render the saved file"
same_frames "the saved file against what was seen" "$work/seen" "$work/saved" "$frames"
[ "$(frame_pixels "$work/saved" 1)" = "$(frame_pixels "$work/saved" 4)" ] ||
    fail "frame 4 does not hold the drawings of frame 1"
[ "$(frame_pixels "$work/saved" 4)" != "$(frame_pixels "$work/saved" 5)" ] ||
    fail "the key moved to frame 5 does not show there"
[ "$(frame_pixels "$work/saved" 5)" = "$(frame_pixels "$work/saved" "$frames")" ] ||
    fail "the last frame does not hold the key of frame 5"
white=$(ffmpeg -v error -f lavfi -i color=white:size=960x540 -frames:v 1 -f rawvideo -pix_fmt rgba - |
    md5sum)
[ "$(frame_pixels "$work/saved" 1)" != "$white" ] || fail "frame 1 was saved without its strokes"

# --- second session: open through the dialog, compare, export a movie ----------------------------
step "second start, Ctrl+O into the file dialog"
start_program program_second.log
press ctrl+o
answer_dialog "Open Project" "$scene.velloquin2d"
wait_for_main_window_alone 10 "the project opened"
wait_until 10 "the opened drawing" differs_from canvas_digest "$blank"
wait_until 10 "settled drawing" settled canvas_digest
opened=$(canvas_digest)
export_png_sequence "$work/reopened" "$frames"
same_frames "the reopened project against the saved file" "$work/saved" "$work/reopened" "$frames"

step "Export > MP4 Movie"
menu_item 5 2
focus_dialog 'MP4 Export Settings'
press Return
answer_dialog "Export MP4" "$work/movie"
wait_until 60 "finished movie" sh -c "ffprobe -v quiet '$work/movie.mp4'"
wait_for_main_window_alone 30 "end of the export"
movie=$(ffprobe -v error -select_streams v:0 -count_frames -of csv=p=0 \
    -show_entries stream=codec_name,width,height,r_frame_rate,nb_read_frames "$work/movie.mp4")
echo "movie: $movie"
[ "$movie" = "h264,960,540,24/1,$frames" ] || fail "the movie is \"$movie\", not h264,960,540,24/1,$frames"
quit_program

# --- third session: the file as the first argument -----------------------------------------------
step "third start with the file as its argument, Ctrl+S saves it where it came from"
start_program program_third.log "$scene.velloquin2d"
wait_until 10 "the drawing opened from the argument" equals canvas_digest "$opened"
inode=$(stat -c %i "$scene.velloquin2d")
press ctrl+s
wait_until 10 "file written again" sh -c "[ \"\$(stat -c %i '$scene.velloquin2d')\" != $inode ]"
only_main_window || fail "Save asked for a name though the project came with one"
quit_program
"$cli" render "$scene.velloquin2d" "$work/resaved" --background 2> /dev/null ||
    fail "velloquin2d-cli cannot render the file saved again"
same_frames "the file saved again against the first save" "$work/saved" "$work/resaved" "$frames"

echo "acceptance passed"
