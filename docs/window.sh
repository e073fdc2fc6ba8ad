#!/bin/sh
# window.sh - remakes docs/window.png: trishade at 640x480 in its window, title bar and all,
# on a virtual display with a plain window manager, as a screenshot of the screen cut to the
# window's frame. Needs Xvfb, twm, xwininfo and ImageMagick (make deps installs them).
#
#   docs/window.sh [BUILD/bin/trishade]     # default: build/bin/trishade
set -eu
here=$(cd "$(dirname "$0")" && pwd)
trishade=${1:-$here/../build/bin/trishade}
display=:$((150 + $$ % 50))
work=$(mktemp -d)
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids="$pids $!"
sleep 1
# The board's window says it belongs to the root window; twm leaves such windows bare
# unless told to decorate them.
printf 'DecorateTransients\nUsePPosition "on"\nNoGrabServer\nBorderWidth 1\nTitleFont "fixed"\n' >"$work/twmrc"
DISPLAY=$display LC_ALL=C twm -f "$work/twmrc" >"$work/twm.log" 2>&1 &
pids="$pids $!"
sleep 1
# Input held open, so no key ends the run before the picture is taken.
sleep 30 | DISPLAY=$display SOFTBOARD_DISPLAY=window "$trishade" -n 100000 >"$work/trishade.log" 2>&1 &
pids="$pids $!"
sleep 3
# The frame twm put around the window: the root's child that holds it.
frame=$(DISPLAY=$display xwininfo -root -tree | grep -B3 '"Softboard - 640x480"' | grep -E '^ +0x[0-9a-f]+ \(has no name\)' | tail -1)
geometry=$(echo "$frame" | grep -oE '[0-9]+x[0-9]+\+[0-9]+\+[0-9]+' | head -1)
[ -n "$geometry" ] || { echo "window.sh: no window frame found" >&2; cat "$work/trishade.log" >&2; exit 1; }
size=${geometry%%+*}
at=${geometry#"$size"}
width=${size%x*}
height=${size#*x}
DISPLAY=$display import -window root "$work/screen.png"
# The frame's 1-pixel border on each side is part of the picture.
convert "$work/screen.png" -crop "$((width + 2))x$((height + 2))$at" +repage "$here/window.png"
echo "window.sh: $here/window.png, $((width + 2))x$((height + 2))"
