#!/usr/bin/env bash
# Two copies of the bundle on one cloud folder, each with its own device
# folder, single-instance port and virtual X display. A registers an
# administrator (the first-start run of e2e_signin_flow.sh) and starts again
# into the shell; B signs in as the same account, meets the active-session
# dialog and resets the session. A's window must then show the orange
# session-end bar over the sign-in card within 2 s of B's reset.
#
#   tests/host/two_process_takeover.sh BUNDLE_DIR [SHOTS_DIR]
#
# Exits 77 (skipped) when Xvfb, xvfb-run, xdotool or ImageMagick is missing.
# Clicks use the positions of the 1280x720 window at (10,10) that the host
# opens on a 1366x800 screen.
set -euo pipefail

for tool in xvfb-run Xvfb xdotool import convert; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

# The bundle draws on the virtual displays, not offscreen as the test run asks.
unset QT_QPA_PLATFORM
bundle=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
shots=${2:-$work/shots}
mkdir -p "$shots"
shots=$(cd "$shots" && pwd)

# Ports and displays of their own, so that runs beside other bundles do not
# meet their single-instance lock or X server.
base=$((20000 + RANDOM % 20000))
port_a=$base port_b=$((base + 1))
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# 1. A registers and is remembered; its device and cloud folders are kept.
KORVANE_SINGLE_INSTANCE_PORT=$port_a timeout 120 "$here/../app/frame/account/e2e_signin_flow.sh" \
    "$bundle" "$work/first-start" "$work/a" >"$work/first-start.log" 2>&1 ||
    { cat "$work/first-start.log"; exit 1; }
cloud=$work/a/cloud
email=yeni.sirket@example.com
password=Gizli.2026

# A display number no X server holds yet.
free_display() {
    local n
    while :; do
        n=$((200 + RANDOM % 600))
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { echo ":$n"; return; }
    done
}
start_display() { # DISPLAY
    Xvfb "$1" -screen 0 1366x800x24 >/dev/null 2>&1 &
    local xvfb=$!
    pids+=($xvfb)
    for _ in $(seq 50); do
        # Our server, not one another run started on the same number meanwhile.
        kill -0 "$xvfb" 2>/dev/null || break
        DISPLAY=$1 xdotool getmouselocation >/dev/null 2>&1 && return
        sleep 0.1
    done
    echo "Xvfb $1 did not start" >&2
    exit 1
}
start_app() { # DISPLAY DEVICE_DIR PORT LOG
    DISPLAY=$1 KORVANE_DEVICE_DIR=$2 KORVANE_CLOUD_DIR=$cloud KORVANE_SINGLE_INSTANCE_PORT=$3 \
        "$bundle/korvane_desk" >>"$4" 2>&1 &
    pids+=($!)
    DISPLAY=$1 timeout 20 xdotool search --sync --name '^Korvane$' >/dev/null
}
shot() { DISPLAY=$1 import -window root "$shots/$2.png"; }
# The share of pixels in a screen's region within a few percent of a colour.
colour_share() { # DISPLAY GEOMETRY COLOUR
    DISPLAY=$1 import -window root -crop "$2" +repage png:- |
        convert - -fuzz 8% -fill black +opaque "$3" -fill white -opaque "$3" -format '%[fx:mean]' info:
}
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

orange='#FF9800'
bar_region=420x120+440+610 # the bottom middle of the window, where message bars show

# 2. A starts remembered, straight into the shell.
display_a=$(free_display)
start_display "$display_a"
start_app "$display_a" "$work/a/device" "$port_a" "$work/a.log"
sleep 3
shot "$display_a" a-01-shell
if above "$(colour_share "$display_a" "$bar_region" "$orange")" 0.01; then
    echo "A shows an orange bar before any takeover" >&2
    exit 1
fi

# 3. B signs in as the same account and is refused: the session is fresh.
display_b=$(free_display)
start_display "$display_b"
start_app "$display_b" "$work/b" "$port_b" "$work/b.log"
sleep 2.5
export DISPLAY=$display_b
xdotool mousemove 650 294 click 1
sleep 0.3
xdotool type --delay 20 "$email"
xdotool mousemove 650 348 click 1
sleep 0.3
xdotool type --delay 20 "$password"
shot "$display_b" b-01-sign-in
xdotool key Return
dialog=$(timeout 15 xdotool search --sync --name '^Aktif Oturum Var$' | head -1) ||
    { echo "B got no active-session dialog" >&2; cat "$work/b.log"; exit 1; }
sleep 0.5
shot "$display_b" b-02-active-session-dialog

# 4. B resets; A's window must show the end bar over the sign-in card.
eval "$(xdotool getwindowgeometry --shell "$dialog")"
xdotool mousemove $((X + WIDTH - 110)) $((Y + HEIGHT - 32)) click 1
start=$(date +%s.%N)
elapsed=
while :; do
    now=$(date +%s.%N)
    if above "$(colour_share "$display_a" "$bar_region" "$orange")" 0.05; then
        elapsed=$(awk -v a="$start" -v b="$now" 'BEGIN { printf "%.2f", b - a }')
        break
    fi
    above "$(awk -v a="$start" -v b="$now" 'BEGIN { print b - a }')" 10 && break
done
shot "$display_a" a-02-after-takeover
[ -n "$elapsed" ] || { echo "A shows no session-end bar 10 s after B's reset" >&2; cat "$work/a.log"; exit 1; }
echo "A showed the session-end bar ${elapsed} s after B's reset"
above "$elapsed" 2 && { echo "the bar came after ${elapsed} s, over 2 s" >&2; exit 1; }

# The sign-in card under the bar: its dark "Giriş Yap" button is in place.
sleep 1
shot "$display_a" a-03-sign-in-card
above "$(colour_share "$display_a" 300x30+480+440 '#204277')" 0.5 ||
    { echo "A is not on the sign-in card" >&2; exit 1; }

# B is past the dialog, in the shell: its dark side bar shows, undimmed.
sleep 1.5
shot "$display_b" b-03-shell-after-reset
if xdotool search --name '^Aktif Oturum Var$' >/dev/null 2>&1; then
    echo "B's active-session dialog is still open" >&2
    exit 1
fi
above "$(colour_share "$display_b" 100x300+15+400 '#111827')" 0.9 ||
    { echo "B is not in the shell after the reset" >&2; cat "$work/b.log"; exit 1; }
echo "screenshots in $shots"
