#!/usr/bin/env bash
# Figures of the real window, measured under a virtual display (never a test):
#   1. the time from a finished download's final name to the saved list saying Complete
#      (bench/finish_latency.py, 64 MiB and 512 MiB over loopback);
#   2. the main window's CPU use while idle (10 s, after start-up has settled);
#   3. the click-to-picture time of a quick click (bench/click_latency.cpp; press and release in
#      one go, as xdotool sends them) on the first menu of the menu bar, a right click on a
#      row of the list, which opens the row's menu, a left click on a row, which selects it (a
#      click on the second row between rounds takes the selection away again), and a click on
#      the arrow of the tree's first node, which folds or unfolds it.
#
#   bash bench/gui.sh BUILD_DIR
#
# The program binds 127.0.0.1:6800: as root the script runs in a network namespace of its own,
# always with its own display and session bus.
set -euo pipefail

BUILD=${1:-build-bench}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${OSTREL_GUI_BENCH_INNER:-}" ]; then
  for tool in xvfb-run dbus-run-session xdotool nginx; do
    command -v "$tool" >/dev/null || { echo "gui-bench: $tool is not installed" >&2; exit 1; }
  done
  inner="ip link set lo up 2>/dev/null || true; exec env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
OSTREL_GUI_BENCH_INNER=1 xvfb-run -a -s '-screen 0 1280x1024x24' dbus-run-session -- bash '$0' '$BUILD'"
  if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
    exec unshare -n bash -c "$inner"
  fi
  exec bash -c "$inner"
fi

cd "$ROOT"
echo
echo "== finished download to saved Complete (goal < 0.3 s) =="
python3 bench/finish_latency.py "$BUILD" 64 512

WORK=$(mktemp -d /tmp/ostrel-gui-bench-XXXXXX)
PID=""
cleanup() {
  if [ -n "$PID" ]; then kill "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/home/OstrelDownloadManager" "$WORK/run"
chmod 700 "$WORK/run"
# Two stopped downloads, so that the list has rows to click.
python3 - "$WORK" <<'PY'
import json, os, sys
sys.path.insert(0, os.path.join(os.getcwd(), "bench"))
from finish_latency import state_for
work = sys.argv[1]
st = state_for(os.path.join(work, "dl"))
st["downloads"] = [{"id": 1, "url": "http://127.0.0.1:9/a.bin", "file_name": "a.bin", "save_dir": os.path.join(work, "dl"),
                    "category": "General", "size": 1000, "resumable": True, "parts": [], "status": "Stopped",
                    "last_try": "", "description": "", "connections": 8, "speed_limit_kbps": None, "in_queue": False,
                    "message": "", "last_speed": 0}]
second = dict(st["downloads"][0], id=2, url="http://127.0.0.1:9/b.bin", file_name="b.bin")
st["downloads"].append(second)
st["next_id"] = 3
with open(os.path.join(work, "home", "OstrelDownloadManager", "downloads.json"), "w") as f:
    json.dump(st, f)
PY
HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/run" XDG_CONFIG_HOME="$WORK/home/.config" \
  XDG_DATA_HOME="$WORK/home/.local/share" "$BUILD/ostrel" 2>"$WORK/stderr.txt" &
PID=$!
sleep 4

echo
echo "== idle CPU of the window (goal < 1% of a core) =="
# CPU time of every thread in nanoseconds (schedstat is exact where the tick counts of stat are not).
cpu_ns() { cat /proc/"$PID"/task/*/schedstat | awk '{ s += $1 } END { printf "%d", s }'; }
t0=$(cpu_ns); s0=$(date +%s.%N)
sleep 10
t1=$(cpu_ns); s1=$(date +%s.%N)
awk -v a="$t0" -v b="$t1" -v s="$s0" -v e="$s1" \
  'BEGIN { printf "idle-cpu: %.2f%% of a core over %.1f s\n", 100 * (b - a) / 1e9 / (e - s), e - s }'

echo
echo "== click to picture (goal < 100 ms): the first menu of the menu bar =="
"$BUILD/bench/ostrel_click_latency" 22 10 1 5
echo
echo "== click to picture (goal < 100 ms): a right click on the list's row, its menu =="
"$BUILD/bench/ostrel_click_latency" 300 118 3 5
echo
echo "== click to picture (goal < 100 ms): a left click on the list's first row, its selection =="
"$BUILD/bench/ostrel_click_latency" 300 120 1 5 260 100 360 60 300 143
echo
echo "== click to picture (goal < 100 ms): the arrow of the tree's first node =="
"$BUILD/bench/ostrel_click_latency" 7 130 1 5
