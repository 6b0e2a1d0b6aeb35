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
source "$here/x11_session.sh"
x11_need xvfb-run Xvfb xdotool import convert

x11_two_bundles "$@"

# 1. A registers and is remembered; its device and cloud folders are kept.
x11_register "$bundle" "$work/a" "$port_a"
cloud=$work/a/cloud

shot() { DISPLAY=$1 import -window root "$shots/$2.png"; }
colour_share() { DISPLAY=$1 x11_colour_share "$2" "$3"; } # DISPLAY GEOMETRY COLOUR
above() { x11_above "$@"; }

orange='#FF9800'
bar_region=420x120+440+610 # the bottom middle of the window, where message bars show

# 2. A starts remembered, straight into the shell.
x11_start_display
display_a=$DISPLAY
x11_start_app "$display_a" "$work/a/device" "$port_a" "$work/a.log"
sleep 3
shot "$display_a" a-01-shell
if above "$(colour_share "$display_a" "$bar_region" "$orange")" 0.01; then
    echo "A shows an orange bar before any takeover" >&2
    exit 1
fi

# 3. B signs in as the same account and is refused: the session is fresh.
x11_start_display
display_b=$DISPLAY
x11_start_app "$display_b" "$work/b" "$port_b" "$work/b.log"
sleep 2.5
export DISPLAY=$display_b
x11_sign_in
shot "$display_b" b-01-sign-in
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
    now=$(x11_since "$start")
    if above "$(colour_share "$display_a" "$bar_region" "$orange")" 0.05; then
        elapsed=$now
        break
    fi
    above "$now" 10 && break
done
shot "$display_a" a-02-after-takeover
[ -n "$elapsed" ] || { echo "A shows no session-end bar 10 s after B's reset" >&2; cat "$work/a.log"; exit 1; }
echo "A showed the session-end bar ${elapsed} s after B's reset"
above "$elapsed" 2 && { echo "the bar came after ${elapsed} s, over 2 s" >&2; exit 1; }

# The sign-in card under the bar: its dark "Giriş Yap" button is in place.
sleep 1
shot "$display_a" a-03-sign-in-card
DISPLAY=$display_a x11_on_sign_in_card ||
    { echo "A is not on the sign-in card" >&2; exit 1; }

# B is past the dialog, in the shell: its dark side bar shows, undimmed.
sleep 1.5
shot "$display_b" b-03-shell-after-reset
if xdotool search --name '^Aktif Oturum Var$' >/dev/null 2>&1; then
    echo "B's active-session dialog is still open" >&2
    exit 1
fi
x11_in_shell ||
    { echo "B is not in the shell after the reset" >&2; cat "$work/b.log"; exit 1; }
echo "screenshots in $shots"
