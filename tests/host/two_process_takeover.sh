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

here=$(cd "$(dirname "$0")" && pwd)
. "$here/desk_x11.sh"
need_x11_tools

setup_two_bundles "$@"

# 1. A registers and is remembered; its device and cloud folders are kept.
KORVANE_SINGLE_INSTANCE_PORT=$port_a timeout 120 "$here/../app/frame/account/e2e_signin_flow.sh" \
    "$bundle" "$work/first-start" "$work/a" >"$work/first-start.log" 2>&1 ||
    { cat "$work/first-start.log"; exit 1; }
cloud=$work/a/cloud
email=yeni.sirket@example.com
password=Gizli.2026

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
fill_sign_in "$display_b" "$email" "$password"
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
