#!/bin/sh
# refresh.sh - makes the golden frames anew: trishade's first frame at every resolution, as
# the screen dumps RES.elrs in this folder. Run it only when a change to the frames is meant;
# the golden test and boardcheck hold every later build to these frames byte for byte.
#
#   tests/golden/refresh.sh [TRISHADE]
#
# TRISHADE is the built program (default: build/bin/trishade of the source tree). Before the
# new frames replace the old ones, boardcheck (when it is built beside trishade) checks them:
# corners and console line where they belong. Exit status 0 when the frames were written.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
trishade=${1:-$here/../../build/bin/trishade}
if [ ! -x "$trishade" ]; then
    echo "refresh.sh: no trishade at $trishade; build it, or name it: $0 BUILD/bin/trishade" >&2
    exit 2
fi
boardcheck=$(dirname "$trishade")/boardcheck

resolutions="320x200 320x240 400x256 512x384 640x200 640x350 640x400 640x480 800x600 960x720
856x480 512x256 1024x768 1280x1024 1600x1200 400x300"

fresh=$(mktemp -d "${TMPDIR:-/tmp}/golden.XXXXXX")
trap 'rm -rf "$fresh"' EXIT INT TERM HUP

# The default board, no window, no trace, the console on; the end of the input counts as a
# key, which -d's single frame does not wait for.
for res in $resolutions; do
    env -u SOFTBOARD_TRACE -u SOFTBOARD_HARDWARE -u KZ_VEXIL_NO_FONT SOFTBOARD_DISPLAY=none \
        "$trishade" -r "$res" -d "$fresh/$res.elrs" </dev/null >"$fresh/$res.out" 2>&1 || {
        echo "refresh.sh: trishade failed at $res:" >&2
        cat "$fresh/$res.out" >&2
        exit 1
    }
    if [ ! -s "$fresh/$res.elrs" ]; then
        echo "refresh.sh: trishade wrote no dump at $res" >&2
        exit 1
    fi
done

if [ -x "$boardcheck" ]; then
    if ! "$boardcheck" --trishade "$trishade" --golden "$fresh" --frames 0 \
        --json "$fresh/check.json" --sheet "$fresh/check.png" >"$fresh/check.out" 2>&1; then
        cat "$fresh/check.out" >&2
        echo "refresh.sh: the new frames fail boardcheck; the golden frames are left as they were" >&2
        exit 1
    fi
else
    echo "refresh.sh: no boardcheck beside trishade; the new frames are not checked" >&2
fi

changed=0
for res in $resolutions; do
    if [ ! -e "$here/$res.elrs" ]; then
        echo "refresh.sh: $res.elrs is new"
        changed=$((changed + 1))
    elif ! cmp -s "$fresh/$res.elrs" "$here/$res.elrs"; then
        echo "refresh.sh: $res.elrs changed"
        changed=$((changed + 1))
    fi
    mv "$fresh/$res.elrs" "$here/$res.elrs"
done
echo "refresh.sh: $changed of 16 golden frames new or changed, in $here"
