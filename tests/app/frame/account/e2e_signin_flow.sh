#!/usr/bin/env bash
# End-to-end run of the first start, as a user would do it, on a virtual X
# display: start the bundle on an empty local cloud, tick "remember me",
# register a company, read the e-mail code with `korvane-cloud outbox`, type
# it, land in the main shell; quit, start again and land in the shell
# without signing in. Screenshots go to the given folder.
#
#   tests/app/frame/account/e2e_signin_flow.sh BUNDLE_DIR SHOTS_DIR [KEEP_DIR]
#
# With KEEP_DIR the device and cloud folders stay there afterwards (signed
# in and remembered), for runs that start from the signed-in shell.
# E2E_EMAIL registers another address; E2E_CLOUD_DIR puts the cloud in a
# folder of the caller's, for runs with more than one account on one cloud.
#
# A bundle with a cloud-options.json of a hosted project runs the same way;
# KORVANE_MAIL_CLOUD_DIR then names the folder of the jobs worker whose
# outbox receives the code (default: the local cloud's folder).
#
# Exits 77 (skipped) when Xvfb, xdotool or ImageMagick's import is missing.
# Clicks use the positions of the 1280x720 window at (10,10) that the host
# opens on a 1366x800 screen.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../../host/x11_session.sh"
x11_need Xvfb xdotool import
# The bundle draws on the virtual display, not offscreen as the test run asks.
unset QT_QPA_PLATFORM
bundle=$(cd "$1" && pwd)
shots=$2
mkdir -p "$shots"
keep=${3:-}
if [ -n "$keep" ]; then mkdir -p "$keep"; work=$(cd "$keep" && pwd); else work=$(mktemp -d); fi
export KORVANE_DEVICE_DIR=$work/device KORVANE_CLOUD_DIR=${E2E_CLOUD_DIR:-$work/cloud}
app=
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null || true
    x11_stop_all
    [ -n "$keep" ] || rm -rf "$work"
}
trap cleanup EXIT
x11_start_display

start_app() {
    "$bundle/korvane_desk" >>"$work/app.log" 2>&1 &
    app=$!
    x11_wait_window '^Korvane$' 20 >/dev/null || { echo "no window within 20 s" >&2; cat "$work/app.log"; exit 1; }
}
stop_app() {
    kill "$app"
    wait "$app" 2>/dev/null || true
    app=
}
click() { xdotool mousemove "$1" "$2" click 1; sleep 0.3; }
shot() { import -window root "$shots/$1.png"; }

email=${E2E_EMAIL:-yeni.sirket@example.com}
password=Gizli.2026

# 1. First start: the splash, then the sign-in card.
start_app
sleep 2.5
click 485 397          # "Beni hatırla"
shot 01-sign-in-card
click 650 639          # "Hesap Oluştur"
click 650 361; xdotool type --delay 20 "$email"
click 650 415; xdotool type --delay 20 "$password"
click 484 472          # consent
shot 02-registration-form
click 650 522          # "Kayıt Ol"

# 2. The code from the outbox, typed into the dialog.
mail_cloud=${KORVANE_MAIL_CLOUD_DIR:-$KORVANE_CLOUD_DIR}
code=
for _ in $(seq 150); do
    id=$("$bundle/korvane-cloud" --cloud "$mail_cloud" outbox | awk -v to="$email" '$4 == to {print $1}' | tail -1)
    if [ -n "$id" ]; then
        code=$("$bundle/korvane-cloud" --cloud "$mail_cloud" outbox "$id" | grep -oE '[0-9]{6}' | head -1)
        break
    fi
    sleep 0.2
done
[ -n "$code" ] || { echo "no code in the outbox" >&2; exit 1; }
sleep 0.5
click 640 352
xdotool type --delay 50 "$code"
shot 03-code-dialog
xdotool key Return
# Remember me is kept once the code is confirmed.
for _ in $(seq 150); do
    grep -q '^keep_me_logged_in=true' "$KORVANE_DEVICE_DIR/preferences.ini" 2>/dev/null && break
    sleep 0.2
done
sleep 2.5
shot 04-main-shell-after-registration

# 3. Quit and start again: remembered, straight into the shell.
stop_app
start_app
sleep 3
shot 05-main-shell-after-restart

grep -q '^keep_me_logged_in=true' "$KORVANE_DEVICE_DIR/preferences.ini"
echo "code $code confirmed; log:"
cat "$work/app.log"
