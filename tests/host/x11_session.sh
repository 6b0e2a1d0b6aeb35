# Shared pieces of the bundle runs on virtual X displays, sourced by the
# scripts that drive korvane_desk as a user would. The caller sets
# `set -euo pipefail`; `x11_pids` collects what to stop at the end.

# Exits 77 (skipped) with one line when a tool the run needs is missing.
x11_need() { # TOOL...
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
    done
}

x11_pids=()
x11_stop_all() {
    local pid
    for pid in "${x11_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${x11_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}

# A display number no X server holds yet.
x11_free_display() {
    local n
    while :; do
        n=$((200 + RANDOM % 600))
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { echo ":$n"; return; }
    done
}

# Starts Xvfb on a free display and sets DISPLAY to it; retries when another
# run took the same number meanwhile.
x11_start_display() {
    local display xvfb _try _wait
    for _try in 1 2 3 4 5; do
        display=$(x11_free_display)
        Xvfb "$display" -screen 0 1366x800x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb=$!
        x11_pids+=("$xvfb")
        for _wait in $(seq 50); do
            # Our server, not one another run started on the same number.
            kill -0 "$xvfb" 2>/dev/null || break
            if DISPLAY=$display xdotool getmouselocation >/dev/null 2>&1; then
                export DISPLAY=$display
                return
            fi
            sleep 0.1
        done
    done
    echo "no virtual display started" >&2
    exit 1
}

# Waits at most SECONDS for a shown window whose title matches; prints its id.
x11_wait_window() { # TITLE_REGEX SECONDS
    timeout "$2" xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -1
}

# The share of pixels in a region of the screen within a few percent of a
# colour.
x11_colour_share() { # GEOMETRY COLOUR
    import -window root -crop "$1" +repage png:- |
        convert - -fuzz 8% -fill black +opaque "$2" -fill white -opaque "$2" -format '%[fx:mean]' info:
}
x11_above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

# More than SHARE of a region of the screen is within a few percent of a
# colour; a check for x11_wait_for.
x11_shows() { # GEOMETRY COLOUR SHARE
    x11_above "$(x11_colour_share "$1" "$2")" "$3"
}
# Seconds since a `date +%s.%N` time, to the hundredth.
x11_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }'; }

# The signed-in shell shows: its dark side bar, undimmed.
x11_in_shell() { x11_shows 100x300+15+400 '#111827' 0.9; }
# The sign-in card shows: its dark "Giriş Yap" button is in place.
x11_on_sign_in_card() { x11_shows 300x30+480+440 '#204277' 0.5; }

# Waits at most SECONDS until a check holds.
x11_wait_for() { # SECONDS COMMAND...
    local until=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$until" ] || return 1
        sleep 0.2
    done
}

# The registered administrator of e2e_signin_flow.sh.
x11_email=yeni.sirket@example.com
x11_password=Gizli.2026

# Registers that administrator with "remember me" on a new cloud, as a user
# does; KEEP_DIR/cloud and KEEP_DIR/device stay signed in and remembered.
# EMAIL registers another address instead, and CLOUD_DIR puts the cloud in
# that folder, for more than one account on one cloud.
x11_register() { # BUNDLE_DIR KEEP_DIR PORT [EMAIL [CLOUD_DIR]]
    local here
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    E2E_EMAIL=${4:-$x11_email} E2E_CLOUD_DIR=${5:-} KORVANE_SINGLE_INSTANCE_PORT=$3 timeout 120 \
        "$here/../app/frame/account/e2e_signin_flow.sh" "$1" "$2/first-start" "$2" >"$2.register.log" 2>&1 ||
        { echo "the registration of ${4:-$x11_email} failed" >&2; cat "$2.register.log"; exit 1; }
}

# Signs in on the sign-in card: the e-mail (replacing a remembered one), the
# password, Enter. The card's fields of the 1280x720 window at (10,10).
x11_sign_in() { # [EMAIL]
    xdotool mousemove 650 294 click 1
    sleep 0.3
    xdotool key ctrl+a BackSpace
    xdotool type --delay 20 "${1:-$x11_email}"
    xdotool mousemove 650 348 click 1
    sleep 0.3
    xdotool type --delay 20 "$x11_password"
    xdotool key Return
}

# The run's folders: sets `bundle`, `work` (removed at the end with every
# process started) and `shots`, and a single-instance port `port` of its own,
# so that runs beside other bundles do not meet their lock.
x11_run_folders() { # BUNDLE_DIR [SHOTS_DIR]
    # The bundle draws on the virtual displays, not offscreen as the test run asks.
    unset QT_QPA_PLATFORM
    bundle=$(cd "$1" && pwd)
    work=$(mktemp -d)
    shots=${2:-$work/shots}
    mkdir -p "$shots"
    shots=$(cd "$shots" && pwd)
    port=$((20000 + RANDOM % 20000))
    trap 'x11_stop_all; rm -rf "$work"' EXIT
}
# Two bundles on one cloud folder, each on a display of its own: the run's
# folders and two single-instance ports, `port_a` and `port_b`. The caller
# sets `cloud`.
x11_two_bundles() { # BUNDLE_DIR [SHOTS_DIR]
    x11_run_folders "$@"
    port_a=$port
    port_b=$((port_a + 1))
}
# One bundle on one display, for one registered, remembered administrator:
# the run's folders, the registration (kept in work/a), the device and cloud
# folders pointed there and the display started; shot NAME saves a screenshot.
x11_registered_bundle() { # BUNDLE_DIR [SHOTS_DIR]
    x11_run_folders "$@"
    x11_register "$bundle" "$work/a" "$port"
    export KORVANE_DEVICE_DIR=$work/a/device KORVANE_CLOUD_DIR=$work/a/cloud KORVANE_SINGLE_INSTANCE_PORT=$port
    x11_start_display
    shot() { import -window root "$shots/$1.png"; }
}
# Starts one of the two bundles on a display; waits for its window.
x11_start_app() { # DISPLAY DEVICE_DIR PORT LOG
    DISPLAY=$1 KORVANE_DEVICE_DIR=$2 KORVANE_CLOUD_DIR=$cloud KORVANE_SINGLE_INSTANCE_PORT=$3 \
        "$bundle/korvane_desk" >>"$4" 2>&1 &
    x11_pids+=($!)
    DISPLAY=$1 x11_wait_window '^Korvane$' 20 >/dev/null
}
