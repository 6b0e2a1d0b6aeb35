#!/usr/bin/env bash
# The platform owner deciding on a registration made in another process. Two
# copies of the bundle on one cloud folder, each with its own device folder,
# single-instance port and virtual X display:
#   B registers through the screens and is made the platform owner with
#     `korvane-cloud set-role`; A registers "yeni.sirket" the same way and is
#     in its shell;
#   B sees the registration in its companies tab and rejects it: A's session
#     ends there and then;
#   A signs in again: its account has no profile any more, so it gets a
#     waiting one and the pending-approval screen, which refuses an inactive
#     profile at once; A leaves through the refusal's button;
#   B approves the registration as "Alfa Ltd"; A's next sign-in reaches the
#     shell of Alfa Ltd as its administrator, the approval notice unread on
#     the bell.
#
#   tests/host/two_process_owner_approval.sh BUNDLE_DIR [SHOTS_DIR]
#
# Exits 77 (skipped) when Xvfb, xvfb-run, xdotool or ImageMagick is missing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/x11_session.sh"
x11_need xvfb-run Xvfb xdotool import convert

x11_two_bundles "$@"

owner=sahip@example.com
email=$x11_email
cloud=$work/cloud
fail() { # MESSAGE [LOG]
    echo "$1" >&2
    [ -z "${2:-}" ] || cat "$2" >&2
    exit 1
}

# 1. Both register through the screens, B first; B becomes the owner.
x11_register "$bundle" "$work/b" "$port_b" "$owner" "$cloud"
"$bundle/korvane-cloud" --cloud "$cloud" set-role "$owner" superadmin
x11_register "$bundle" "$work/a" "$port_a" "$email" "$cloud"

orange='#FF9800' green='#4CAF50' red='#F44336' rail='#111827'
bar_region=420x120+440+610  # the bottom middle of the window, where message bars show
rail_region=100x300+15+400  # the shell's dark side rail, under its tabs
approve_button=60x24+1117+210 # the first registration's "Yükselt" in the companies tab
bell_badge=14x14+69+149     # the unread count on the rail's bell

shot() { DISPLAY=$1 import -window root "$shots/$2.png"; }
# Waits up to SECONDS for a region of a display to hold more than SHARE of a
# colour.
wait_colour() { # DISPLAY GEOMETRY COLOUR SHARE SECONDS
    DISPLAY=$1 x11_wait_for "$5" x11_shows "$2" "$3" "$4"
}

# 2. Both start remembered, straight into their shells.
x11_start_display
display_a=$DISPLAY
x11_start_app "$display_a" "$work/a/device" "$port_a" "$work/a.log"
x11_start_display
display_b=$DISPLAY
x11_start_app "$display_b" "$work/b/device" "$port_b" "$work/b.log"
wait_colour "$display_a" "$rail_region" "$rail" 0.9 15 || fail "A did not start in its shell" "$work/a.log"
wait_colour "$display_b" "$rail_region" "$rail" 0.9 15 || fail "B did not start in its shell" "$work/b.log"
shot "$display_a" a-01-shell-as-registered

# 3. B's companies tab lists the registration.
DISPLAY=$display_b xdotool mousemove 66 305 click 1
wait_colour "$display_b" "$approve_button" "$green" 0.5 10 ||
    { shot "$display_b" b-01-no-registration; fail "B's companies tab shows no registration" "$work/b.log"; }
sleep 1
shot "$display_b" b-01-registration

# Clicks a button of a dialog, at an offset from its bottom right corner.
click_in_dialog() { # DISPLAY TITLE FROM_RIGHT FROM_BOTTOM
    local dialog X Y WIDTH HEIGHT SCREEN
    dialog=$(DISPLAY=$1 timeout 15 xdotool search --sync --name "^$2\$" | head -1) || return 1
    eval "$(DISPLAY=$1 xdotool getwindowgeometry --shell "$dialog")"
    sleep 0.5
    DISPLAY=$1 xdotool mousemove $((X + WIDTH - $3)) $((Y + HEIGHT - $4)) click 1
}
# Signs A in on the sign-in card.
sign_in_a() {
    local window
    window=$(DISPLAY=$display_a xdotool search --name '^Korvane$' | head -1)
    # No window manager gives the focus back once a dialog has gone.
    DISPLAY=$display_a xdotool windowfocus --sync "$window"
    DISPLAY=$display_a x11_sign_in "$email"
}

# 4. B rejects; A's session ends with the orange bar over the sign-in card.
DISPLAY=$display_b xdotool mousemove 1230 222 click 1
click_in_dialog "$display_b" 'Kaydı Reddet' 65 31 || fail "B got no rejection dialog" "$work/b.log"
wait_colour "$display_a" "$bar_region" "$orange" 0.05 10 ||
    { shot "$display_a" a-02-still-in; fail "A's session did not end on the rejection" "$work/a.log"; }
shot "$display_a" a-02-session-ended
sleep 4 # the bar goes

# 5. A signs in again: the pending-approval screen refuses at once.
sign_in_a
DISPLAY=$display_a timeout 15 xdotool search --sync --name '^Başvuru Reddedildi$' >/dev/null ||
    { shot "$display_a" a-03-no-refusal; fail "A got no refusal on the pending-approval screen" "$work/a.log"; }
sleep 0.5
shot "$display_a" a-03-pending-refused
click_in_dialog "$display_a" 'Başvuru Reddedildi' 108 32
refusal_gone() { ! xdotool search --name '^Başvuru Reddedildi$' >/dev/null 2>&1; }
DISPLAY=$display_a x11_wait_for 10 refusal_gone || fail "A's refusal did not close" "$work/a.log"

# 6. The waiting profile is a registration again; B approves it as Alfa Ltd.
wait_colour "$display_b" "$approve_button" "$green" 0.5 10 ||
    { shot "$display_b" b-02-no-registration; fail "B does not list the waiting profile" "$work/b.log"; }
sleep 4 # B's message bars go
DISPLAY=$display_b xdotool mousemove 1147 222 click 1
DISPLAY=$display_b timeout 15 xdotool search --sync --name '^Kaydı Onayla$' >/dev/null ||
    fail "B got no approval dialog" "$work/b.log"
sleep 0.5
DISPLAY=$display_b xdotool type --delay 20 "Alfa Ltd"
shot "$display_b" b-02-approval-dialog
click_in_dialog "$display_b" 'Kaydı Onayla' 126 33
wait_colour "$display_b" "$bar_region" "$green" 0.05 10 ||
    { shot "$display_b" b-03-not-approved; fail "B's approval reported no success" "$work/b.log"; }
shot "$display_b" b-03-approved

# 7. A signs in to Alfa Ltd's shell, the notice unread on the bell.
sleep 1
sign_in_a
wait_colour "$display_a" "$rail_region" "$rail" 0.9 15 ||
    { shot "$display_a" a-04-not-in-shell; fail "A did not reach the shell after the approval" "$work/a.log"; }
wait_colour "$display_a" "$bell_badge" "$red" 0.3 5 ||
    { shot "$display_a" a-04-no-notice; fail "A's bell shows no unread approval notice" "$work/a.log"; }
sleep 1
shot "$display_a" a-04-shell-approved
echo "screenshots in $shots"
