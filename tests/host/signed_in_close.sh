#!/usr/bin/env bash
# A close from the signed-in shell loses nothing: a registered, remembered
# administrator starts a count in the process screen, scans a barcode with
# the keyboard, and the window manager closes the window as soon as the scan
# is in the cloud's store. The bundle must end with exit code 0, and after a
# restart (straight into the shell) the line, the product's stock and the
# document's summary are all there; a SIGTERM then ends that run cleanly.
# A third run is closed with the notifications dialog open over the shell.
#
#   tests/host/signed_in_close.sh BUNDLE_DIR DESK_X11_DRIVER [SHOTS_DIR]
#
# Exits 77 (skipped) when Xvfb, xdotool, ImageMagick or sqlite3 is missing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/x11_session.sh"
x11_need Xvfb xvfb-run xdotool import convert sqlite3
driver=$2
x11_registered_bundle "$1" "${3:-}"
store() { sqlite3 -cmd '.timeout 2000' "$KORVANE_CLOUD_DIR/store.db" "$1"; }
code=8690001000011
# Documents of a collection whose stored fields hold a piece of text (as hex).
count_with() { # COLLECTION HEX
    store "select count(*) from docs d join collections c using(cid)
           where c.name = '$1' and instr(hex(d.data), '$2') > 0"
}
hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n' | tr a-f A-F; }
lines() { count_with islemler "$(hex "$code")"; }
lines_are() { [ "$(lines)" = "$1" ]; }

# 1. The remembered shell; the process tab; a count started; the scan typed
#    into the focused barcode field as a reader does.
"$driver" --timeout 60000 --close-when "$work/close" -- "$bundle/korvane_desk" >"$work/run1.out" 2>>"$work/app.log" &
x11_pids+=($!)
driven=$!
x11_wait_window '^Korvane$' 20 >/dev/null || { echo "no window" >&2; cat "$work/app.log"; exit 1; }
x11_wait_for 15 x11_in_shell || { echo "the remembered start shows no shell" >&2; exit 1; }
sleep 1
xdotool mousemove 66 370 click 1 # "İşlem"
sleep 1.5
xdotool mousemove 705 455 click 1 # "BAŞLAT"
sleep 1.5
[ "$(lines)" = 0 ]
xdotool type --delay 20 "$code"
xdotool key Return
# 2. The close, as soon as the line is committed to the store.
x11_wait_for 10 lines_are 1 || { echo "the scan reached no store" >&2; exit 1; }
touch "$work/close"
wait "$driven" || true
shot 01-after-close
cat "$work/run1.out"
grep -qx 'exit_code=0' "$work/run1.out" || { echo "the close did not end with exit code 0" >&2; cat "$work/app.log"; exit 1; }
close_ms=$(sed -n 's/^close_to_exit_ms=//p' "$work/run1.out")
echo "closed ${close_ms} ms after the request"
x11_above "$close_ms" 1000 && { echo "the close took ${close_ms} ms" >&2; exit 1; } # 300 ms on a quiet machine

# 3. Started again: remembered, the shell, the scan's line, the product's
#    stock 1 and the document summary's count 1.
"$driver" --timeout 60000 --close-when "$work/close2" --sigterm -- "$bundle/korvane_desk" >"$work/run2.out" 2>>"$work/app.log" &
x11_pids+=($!)
driven=$!
x11_wait_window '^Korvane$' 20 >/dev/null || { echo "no window after the restart" >&2; exit 1; }
x11_wait_for 15 x11_in_shell || { echo "the restart shows no shell" >&2; exit 1; }
sleep 2
shot 02-shell-after-restart
touch "$work/close2"
wait "$driven" || true
cat "$work/run2.out"
grep -qx 'exit_code=0' "$work/run2.out" || { echo "SIGTERM did not end with exit code 0" >&2; cat "$work/app.log"; exit 1; }
[ "$(lines)" = 1 ] || { echo "the line is gone after the restart" >&2; exit 1; }
# "stok" = 1 and "count" = 1, as the store writes an int64 field.
[ "$(count_with urunler "0473746F6B03$(printf '01%014d' 0)")" = 1 ] ||
    { echo "the product's stock is not 1" >&2; exit 1; }
[ "$(count_with evraklar "05636F756E7403$(printf '01%014d' 0)")" = 1 ] ||
    { echo "the document's summary does not count the line" >&2; exit 1; }
echo "the scan committed before the close is there after the restart"

# 4. A close with a dialog open (the notifications under the bell) ends the
#    same way: exit code 0, in time.
brightness() { import -window root -crop 300x300+950+400 +repage png:- | convert png:- -colorspace gray -format '%[fx:mean]' info:; }
"$driver" --timeout 60000 --close-when "$work/close3" -- "$bundle/korvane_desk" >"$work/run3.out" 2>>"$work/app.log" &
x11_pids+=($!)
driven=$!
x11_wait_window '^Korvane$' 20 >/dev/null || { echo "no window for the dialog run" >&2; exit 1; }
x11_wait_for 15 x11_in_shell || { echo "the third start shows no shell" >&2; exit 1; }
sleep 1.5
plain=$(brightness)
xdotool mousemove 66 167 click 1 # the bell
dimmed() { x11_above "$plain" "$(awk -v b="$(brightness)" 'BEGIN { print b * 1.15 }')"; }
x11_wait_for 10 dimmed || { echo "the notifications dialog did not open" >&2; exit 1; }
shot 03-dialog-before-close
touch "$work/close3"
wait "$driven" || true
cat "$work/run3.out"
grep -qx 'exit_code=0' "$work/run3.out" || { echo "the close over a dialog did not end with exit code 0" >&2; cat "$work/app.log"; exit 1; }
close_ms=$(sed -n 's/^close_to_exit_ms=//p' "$work/run3.out")
x11_above "$close_ms" 1000 && { echo "the close over a dialog took ${close_ms} ms" >&2; exit 1; } # 300 ms on a quiet machine
echo "closed over the dialog ${close_ms} ms after the request"
