#!/usr/bin/env bash
# One device, one account, processes one after another on one cloud folder:
# a session left without logging out holds the account. A registered
# administrator logs out from the settings, signs in without "remember me"
# and the process is killed (kill -9); the next start asks for the sign-in,
# meets the active-session dialog and resets the session into the shell.
# A logout from the settings then frees the account: the next sign-in goes
# straight to the shell, without the dialog.
#
#   tests/host/session_reset_flow.sh BUNDLE_DIR [SHOTS_DIR]
#
# Exits 77 (skipped) when Xvfb, xdotool, ImageMagick or sqlite3 is missing.
# Clicks use the positions of the 1280x720 window at (10,10) that the host
# opens on a 1366x800 screen.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/x11_session.sh"
x11_need Xvfb xdotool import convert sqlite3
x11_registered_bundle "$1" "${2:-}"
log=$work/app.log
fail() {
    echo "$1" >&2
    shot failure
    cat "$log"
    exit 1
}
store() { sqlite3 -cmd '.timeout 2000' "$KORVANE_CLOUD_DIR/store.db" "$1"; }
# "Session Reset" entries in the activity log.
resets() {
    store "select count(*) from docs d join collections c using(cid)
           where c.name = 'logs' and instr(d.data, cast('Session Reset' as blob)) > 0"
}
app=
start_app() {
    "$bundle/korvane_desk" >>"$log" 2>&1 &
    app=$!
    x11_pids+=("$app")
    x11_wait_window '^Korvane$' 20 >/dev/null || fail "no window"
}
dialog_open() { xdotool search --onlyvisible --name '^Aktif Oturum Var$' >/dev/null 2>&1; }
# The settings' logout row, at the end of the scrolled list.
log_out() {
    xdotool mousemove 66 500 click 1 # "Ayarlar"
    sleep 1.5
    xdotool mousemove 700 400
    for _ in $(seq 30); do xdotool click 5; done
    sleep 0.8
    xdotool mousemove 208 686 click 1 # "Çıkış Yap"
    x11_wait_for 10 x11_on_sign_in_card || fail "the logout shows no sign-in card"
    sleep 1.5 # the remembered e-mail comes back into the card
}
# Signs in and expects the shell without the active-session dialog.
sign_in_to_shell() { # WHAT
    x11_sign_in
    x11_wait_for 15 x11_in_shell || fail "$1: no shell"
    sleep 1
    dialog_open && fail "$1: the active-session dialog showed"
    x11_in_shell || fail "$1: the shell is dimmed"
}

# 1. The remembered shell; logout; a sign-in with "remember me" unticked.
start_app
x11_wait_for 15 x11_in_shell || fail "the remembered start shows no shell"
log_out
shot 01-sign-in-after-logout
xdotool mousemove 485 397 click 1 # "Beni hatırla" off
sleep 0.3
sign_in_to_shell "the sign-in after the logout"
grep -q '^keep_me_logged_in=true' "$KORVANE_DEVICE_DIR/preferences.ini" && fail "remember me is still on"
shot 02-shell-not-remembered

# 2. Killed without logging out; the next start asks for the sign-in and
#    the session it left holds the account.
kill -9 "$app"
wait "$app" 2>/dev/null || true
start_app
x11_wait_for 15 x11_on_sign_in_card || fail "the start after kill -9 shows no sign-in card"
sleep 1.5
x11_sign_in
dialog=$(x11_wait_window '^Aktif Oturum Var$' 15) || fail "no active-session dialog"
sleep 0.5
shot 03-active-session-dialog
[ "$(resets)" = 0 ] || fail "a reset is logged before the reset"

# 3. Reset: the shell, one "Session Reset" entry.
eval "$(xdotool getwindowgeometry --shell "$dialog")"
xdotool mousemove $((X + WIDTH - 110)) $((Y + HEIGHT - 32)) click 1
x11_wait_for 15 x11_in_shell || fail "the reset leads to no shell"
sleep 1.5
dialog_open && fail "the active-session dialog is still open"
x11_in_shell || fail "the shell is dimmed after the reset"
shot 04-shell-after-reset
[ "$(resets)" = 1 ] || fail "$(resets) \"Session Reset\" entries, not 1"

# 4. Logout frees the account: the next sign-in has no dialog.
log_out
shot 05-sign-in-after-second-logout
sign_in_to_shell "the sign-in after the second logout"
shot 06-shell-after-second-sign-in
echo "sign-in, kill -9, reset, logout and sign-in went as a user expects"
