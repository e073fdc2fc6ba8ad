#!/bin/sh
# with_virtual_display.sh SECONDS COMMAND [ARG...] - runs COMMAND on a virtual X display of
# its own (Xvfb, on a display number it picks), started here and stopped after. COMMAND is
# stopped after SECONDS; its status is the script's.
set -u
seconds=$1
shift
if ! command -v Xvfb >/dev/null 2>&1; then
    echo "$0: Xvfb is not installed (make deps installs it)" >&2
    exit 1
fi
ready=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$ready" >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -f "$ready"' EXIT
# The server writes its display number once it listens.
tries=0
while [ ! -s "$ready" ]; do
    if ! kill -0 $server 2>/dev/null || [ $tries -ge 200 ]; then
        echo "$0: Xvfb did not start" >&2
        exit 1
    fi
    sleep 0.1
    tries=$((tries + 1))
done
DISPLAY=:$(head -n 1 "$ready") timeout "$seconds" "$@"
status=$?
[ $status -eq 124 ] && echo "$0: $1 did not end within $seconds s" >&2
exit $status
