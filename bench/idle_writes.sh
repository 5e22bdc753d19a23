#!/usr/bin/env bash
# Disk bytes an idle program writes: the real program with a list of 1,000 stopped downloads,
# left alone for 60 s; write_bytes of /proc/PID/io before and after.
#
#   bash bench/idle_writes.sh BUILD_DIR [DOWNLOADS] [SECONDS]
#
# Needs a display (DISPLAY set, or xvfb-run). Runs in a temporary home; port 6800 must be free.
set -euo pipefail
BUILD=${1:-build-bench}
COUNT=${2:-1000}
SECONDS_IDLE=${3:-60}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PROGRAM="$ROOT/$BUILD/ostrel"
MAKE_STATE="$ROOT/$BUILD/bench/ostrel_bench_make_state"
[ -x "$PROGRAM" ] && [ -x "$MAKE_STATE" ] || { echo "idle: build $BUILD first" >&2; exit 1; }

WORK=$(mktemp -d /tmp/ostrel-idle-XXXXXX)
PID=""
cleanup() {
  if [ -n "$PID" ]; then kill "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/home" "$WORK/run" "$WORK/dl"
chmod 700 "$WORK/run"
"$MAKE_STATE" "$WORK/home/OstrelDownloadManager/downloads.json" "$COUNT" "$WORK/dl"

env -u APPDATA HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/run" XDG_CONFIG_HOME="$WORK/home/.config" \
  XDG_DATA_HOME="$WORK/home/.local/share" "$PROGRAM" 2>"$WORK/stderr.txt" &
PID=$!
# Settled: the bridge answers (the application state exists).
for _ in $(seq 1 200); do
  curl -s -m 1 http://127.0.0.1:6800/config >/dev/null 2>&1 && break
  sleep 0.1
done
sleep 2
before=$(awk '/^write_bytes/ {print $2}' "/proc/$PID/io")
sleep "$SECONDS_IDLE"
after=$(awk '/^write_bytes/ {print $2}' "/proc/$PID/io")
echo "idle: $COUNT downloads, ${SECONDS_IDLE} s: $((after - before)) bytes written to disk"
