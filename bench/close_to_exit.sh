#!/usr/bin/env bash
# Time from a window-manager close of the signed-in shell to the end of the
# process, and its exit code: registers and remembers a company once (the
# end-to-end sign-in run), then starts the bundle RUNS times straight into
# the shell and asks its window to close once the shell is up.
#
#   bench/close_to_exit.sh BUILD_DIR [RUNS] [SHOTS_DIR]
#
# Prints one line per run and the median; the machine's load with it.
set -euo pipefail

build=$(cd "$1" && pwd)
runs=${2:-10}
shots=${3:-$(mktemp -d)}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$here/tests/app/frame/account/e2e_signin_flow.sh" "$build/bundle" "$shots" "$work" >"$work/e2e.log" 2>&1 ||
    { cat "$work/e2e.log" >&2; exit 1; }
export KORVANE_DEVICE_DIR=$work/device KORVANE_CLOUD_DIR=$work/cloud

times=()
for i in $(seq "$runs"); do
    display=:$((200 + RANDOM % 500))
    Xvfb "$display" -screen 0 1366x800x24 >/dev/null 2>&1 &
    xvfb=$!
    sleep 0.5
    # The shell is up well within 4 s of the window showing.
    out=$(DISPLAY=$display "$build/tests/desk_x11_driver" --timeout 30000 --close-after 4000 -- "$build/bundle/korvane_desk" 2>/dev/null &
          driver=$!
          if [ "$i" = 1 ]; then sleep 3.5; DISPLAY=$display import -window root "$shots/close_from_shell.png" || true; fi
          wait $driver)
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    ms=$(sed -n 's/^close_to_exit_ms=//p' <<<"$out")
    code=$(sed -n 's/^exit_\(code\|signal\)=/\1 /p' <<<"$out")
    echo "run $i: close_to_exit_ms=${ms:-none} exit ${code:-none}"
    [ -n "$ms" ] && times+=("$ms")
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {if (NR % 2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}')
echo "median close_to_exit_ms=$median over ${#times[@]} runs; load: $(uptime | sed 's/.*load average: //')"
