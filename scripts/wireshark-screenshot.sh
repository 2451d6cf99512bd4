#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the README's Wireshark picture: a loop of six frames over TCP against the display
# simulator, which leaves every fourth frame unanswered, captured by kalvor-cli and opened in
# Wireshark with the dissector, the unanswered frame selected and its tree open.
#   scripts/wireshark-screenshot.sh [out.png]     (default docs/wireshark-capture.png)
# Needs, beside the build in $BUILD (default build): wireshark-qt, xvfb-run, xdotool and
# ImageMagick's import (none of them needed to build or test Kalvor).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD:-build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
out="$(realpath -m "${1:-$root/docs/wireshark-capture.png}")"
for tool in wireshark xvfb-run xdotool import; do
    command -v "$tool" >/dev/null || { echo "wireshark-screenshot: $tool not found" >&2; exit 2; }
done

work="$(mktemp -d)"
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
port=47312
"$build/tools/display-sim/kalvor-display-sim" --tcp "$port" --drop-every 4 >"$work/sim.log" 2>&1 &
sim_pid=$!
sleep 1
"$build/cli/kalvor-cli" loop --count 6 --delay 100 --tcp "127.0.0.1:$port" --address 65 \
    --message "Train 14:05 Lyon" --capture "$work/run.pcapng" >"$work/cli.log" 2>&1 || true

cat >"$work/shot.sh" <<SHOT
#!/usr/bin/env bash
wireshark -X lua_script:$root/packaging/wireshark/kalvor.lua -r $work/run.pcapng -Y kalvor \
    -g 28 >$work/wireshark.log 2>&1 &
ws=\$!
w=
for _ in \$(seq 1 60); do
    w=\$(xdotool search --onlyvisible --name run.pcapng 2>/dev/null | head -1) && [ -n "\$w" ] && break
    sleep 0.5
done
xdotool windowsize "\$w" 1280 860 windowmove "\$w" 0 0
sleep 3
xdotool mousemove 70 543 click 1   # the Kalvor frame's line in the packet details
sleep 0.5
xdotool key shift+Right            # expand its subtrees
sleep 1.5
import -window root "$out"
kill \$ws
SHOT
chmod +x "$work/shot.sh"
timeout 120 xvfb-run -a -s "-screen 0 1280x860x24 -nolisten tcp" "$work/shot.sh"
echo "$out"
