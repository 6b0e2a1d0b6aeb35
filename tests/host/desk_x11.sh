# Helpers for the scripts that drive bundles on virtual X displays; sourced.
# setup_two_bundles sets `bundle`, `work`, `shots`, `port_a`, `port_b` and
# `pids` (the started processes, stopped on exit); the caller sets `cloud`.
#
# Clicks use the positions of the 1280x720 window at (10,10) that the host
# opens on a 1366x800 screen.

# Exits 77 (skipped) when a tool the scripts drive the bundle with is missing.
need_x11_tools() {
    local tool
    for tool in xvfb-run Xvfb xdotool import convert; do
        command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
    done
}

# BUNDLE_DIR [SHOTS_DIR]: a work folder removed on exit, and two
# single-instance ports of their own, so that runs beside other bundles do
# not meet their lock.
setup_two_bundles() {
    # The bundle draws on the virtual displays, not offscreen as the test run asks.
    unset QT_QPA_PLATFORM
    bundle=$(cd "$1" && pwd)
    work=$(mktemp -d)
    shots=${2:-$work/shots}
    mkdir -p "$shots"
    shots=$(cd "$shots" && pwd)
    local base=$((20000 + RANDOM % 20000))
    port_a=$base port_b=$((base + 1))
    pids=()
    trap stop_bundles EXIT
}
stop_bundles() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}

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
# Seconds since a `date +%s.%N` time.
since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }'; }
# Waits up to SECONDS for a region to hold more than SHARE of a colour.
wait_colour() { # DISPLAY GEOMETRY COLOUR SHARE SECONDS
    local start
    start=$(date +%s.%N)
    until above "$(colour_share "$1" "$2" "$3")" "$4"; do
        above "$(since "$start")" "$5" && return 1
        sleep 0.2
    done
}
# Fills the sign-in card's fields; Return then signs in.
fill_sign_in() { # DISPLAY EMAIL PASSWORD
    DISPLAY=$1 xdotool mousemove 650 294 click 1
    sleep 0.3
    DISPLAY=$1 xdotool type --delay 20 "$2"
    DISPLAY=$1 xdotool mousemove 650 348 click 1
    sleep 0.3
    DISPLAY=$1 xdotool type --delay 20 "$3"
}
