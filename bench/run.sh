#!/usr/bin/env bash
# Benchmark of the download engine against aria2c and curl, side by side in one run.
#
#   bash bench/run.sh BUILD_DIR
#
# Starts nginx on 127.0.0.1 with generated files and downloads each one with our engine
# (ostrel_bench_download), aria2c (same connection count, -k1M) and curl, one after another,
# measuring wall time, CPU time (user + system, to the microsecond) and peak memory of each run
# (our engine syncs the finished file before it calls it Complete, aria2c and curl do not: its
# wall time to the last byte written is printed beside its wall time to the synced file):
#   1. 48 MiB, nginx limit_rate 2m per connection, 8 connections;
#   2. 512 MiB, unlimited, 8 connections.
# Then the peak memory growth of the stream readers on hostile inputs (the memory test's figures).
# Each figure is a tool's best of its rounds (OSTREL_BENCH_ROUNDS, default 3), with every round's
# figure printed beside it: on a shared machine a round can lose time to other work, never gain
# it. Every downloaded file is compared with the original. Then the window (needs xvfb-run; the
# program's own memory also needs unshare and dbus-run-session, as it opens the browser bridge):
#   3. the program's own memory at start, with an empty list;
#   4. a list of 100,000 downloads: start-up to the first frame, own memory, frames while the list
#      scrolls, and the frame in which the list is saved (ostrel_bench_app).
# Each figure is printed against its goal.
set -euo pipefail

BUILD=${1:-build-bench}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DRIVER="$ROOT/$BUILD/bench/ostrel_bench_download"
APP_DRIVER="$ROOT/$BUILD/bench/ostrel_bench_app"
PROGRAM="$ROOT/$BUILD/ostrel"
CONNS=${OSTREL_BENCH_CONNECTIONS:-8}
ROUNDS=${OSTREL_BENCH_ROUNDS:-3}

for tool in nginx aria2c curl python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is not installed" >&2; exit 1; }
done
[ -x "$DRIVER" ] || { echo "bench: $DRIVER is missing (build $BUILD first)" >&2; exit 1; }

WORK=$(mktemp -d /tmp/ostrel-bench-XXXXXX)
chmod 755 "$WORK"
NGINX_PID=""
cleanup() {
  if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www/limited" "$WORK/www/full" "$WORK/nginx" "$WORK/out"
chmod -R 755 "$WORK/www"
echo "bench: generating files..."
head -c $((48 << 20)) /dev/urandom > "$WORK/www/limited/file48.bin"
head -c $((512 << 20)) /dev/urandom > "$WORK/www/full/file512.bin"
chmod 644 "$WORK/www"/*/*.bin

PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
USER_LINE=""
[ "$(id -u)" = 0 ] && USER_LINE="user root root;"
cat > "$WORK/nginx/nginx.conf" <<CONF
$USER_LINE
worker_processes 2;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 30;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$PORT;
    root $WORK/www;
    location /limited/ { limit_rate 2m; }
  }
}
CONF
nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" &
NGINX_PID=$!
for _ in $(seq 1 100); do
  curl -s -o /dev/null "http://127.0.0.1:$PORT/full/" 2>/dev/null && break
  sleep 0.05
done

# Runs a command and writes "wall_s cpu_s peak_kib" of it (its own resource use, from wait4: CPU
# time to the microsecond, where time(1) prints hundredths) into the file named first.
cat > "$WORK/usage.py" <<'PY'
import os, sys, time
out, argv = sys.argv[1], sys.argv[2:]
start = time.monotonic()
pid = os.fork()
if pid == 0:
    os.execvp(argv[0], argv)
_, status, use = os.wait4(pid, 0)
wall = time.monotonic() - start
with open(out, "w") as f:
    f.write("%.3f %.4f %d\n" % (wall, use.ru_utime + use.ru_stime, use.ru_maxrss))
sys.exit(os.waitstatus_to_exitcode(status))
PY

# measure OUTPUT -- command...: prints "wall cpu peak_kib" into $WORK/result.
measure() {
  local out=$1; shift
  rm -f "$out"
  sync
  python3 "$WORK/usage.py" "$WORK/result" "$@" >"$WORK/cmd.log" 2>&1 || {
    echo "bench: command failed: $*" >&2; cat "$WORK/cmd.log" >&2; return 1; }
}

run_case() {
  local title=$1 path=$2 name=$3
  local url="http://127.0.0.1:$PORT/$path/$name"
  local src="$WORK/www/$path/$name"
  echo
  echo "== $title =="
  declare -A W C M R T
  for round in $(seq 1 "$ROUNDS"); do
    for tool in ostrel aria2c curl; do
      rm -rf "$WORK/out"/*
      case $tool in
        ostrel) measure "$WORK/out/$name" "$DRIVER" "$url" "$WORK/out" "$CONNS" ;;
        aria2c) measure "$WORK/out/$name" aria2c --no-conf -q -x"$CONNS" -s"$CONNS" -k1M --allow-overwrite=true \
                  --auto-file-renaming=false -d "$WORK/out" -o "$name" "$url" ;;
        curl)   measure "$WORK/out/$name" curl -s -f -o "$WORK/out/$name" "$url" ;;
      esac
      cmp -s "$src" "$WORK/out/$name" || { echo "bench: $tool delivered a different file" >&2; exit 1; }
      read -r wall cpu peak < "$WORK/result"
      R[$tool]="${R[$tool]:-} $cpu"
      if [ "$tool" = ostrel ]; then
        # The engine's own figures: to the last byte written, and to the file synced under its name.
        lb=""; sy=""
        read -r lb sy < <(sed -n 's/^timing last_byte_s=\([0-9.]*\) synced_s=\([0-9.]*\)$/\1 \2/p' "$WORK/cmd.log") || true
        T[$round]="${lb:-?} s to the last byte, ${sy:-?} s to the synced file"
      fi
      # each figure's best round, per tool
      if [ -z "${W[$tool]:-}" ] || awk -v a="$wall" -v b="${W[$tool]}" 'BEGIN { exit !(a < b) }'; then W[$tool]=$wall; fi
      if [ -z "${C[$tool]:-}" ] || awk -v a="$cpu" -v b="${C[$tool]}" 'BEGIN { exit !(a < b) }'; then C[$tool]=$cpu; fi
      if [ -z "${M[$tool]:-}" ] || [ "$peak" -lt "${M[$tool]}" ]; then M[$tool]=$peak; fi
    done
  done
  printf '%-8s %10s %10s %12s %12s %12s %12s\n' tool "wall s" "cpu s" "peak MiB" "wall/aria2" "cpu/aria2" "mem/aria2"
  for tool in ostrel aria2c curl; do
    awk -v t="$tool" -v w="${W[$tool]}" -v c="${C[$tool]}" -v m="${M[$tool]}" \
        -v aw="${W[aria2c]}" -v ac="${C[aria2c]}" -v am="${M[aria2c]}" 'BEGIN {
      if (ac <= 0) ac = 0.01
      printf "%-8s %10.2f %10.3f %12.1f %12.2f %12.2f %12.2f\n", t, w, c, m / 1024, w / aw, c / ac, m / am }'
  done
  if [ "$ROUNDS" -gt 1 ]; then
    for tool in ostrel aria2c curl; do printf '  cpu s of each round, %-7s%s\n' "$tool:" "${R[$tool]}"; done
  fi
  # The engine syncs the finished file before it calls it Complete; aria2c and curl do not sync.
  for round in $(seq 1 "$ROUNDS"); do printf '  ostrel wall, round %d: %s\n' "$round" "${T[$round]}"; done
  awk -v w="${W[ostrel]}" -v c="${C[ostrel]}" -v aw="${W[aria2c]}" -v ac="${C[aria2c]}" -v cc="${C[curl]}" \
      -v full="$4" 'function goal(name, v, g) { printf "  %-30s %6.2f  (goal <= %.2f) %s\n", name, v, g, v <= g ? "ok" : "MISSED" }
    BEGIN {
      if (ac <= 0) ac = 0.01; if (cc <= 0) cc = 0.01
      goal("ostrel cpu / aria2c cpu", c / ac, 0.8)
      if (full) { goal("ostrel cpu / curl cpu", c / cc, 1.1); goal("ostrel wall / aria2c wall", w / aw, 0.7) }
    }'
}

run_case "48 MiB, 2 MiB/s per connection, $CONNS connections" limited file48.bin ""
run_case "512 MiB, unlimited, $CONNS connections" full file512.bin 1

# ---- Stream inputs ----
# Peak memory growth of the stream readers on hostile playlists, manifests, MP4 headers and
# fragments within every size cap, each measured in a child process of the memory test (bytes
# allocated through operator new, and the resident set), against the 64 MiB goal.
STREAM_MEMORY="$ROOT/$BUILD/tests/stream_memory/test_stream_memory"
echo
echo "== stream inputs: peak memory growth (goal <= 64 MiB each) =="
if [ -x "$STREAM_MEMORY" ]; then
  "$STREAM_MEMORY" --gtest_brief=1 2>&1 | sed -n 's/^\[ memory \] /  /p' |
    awk '{ print } / allocated / { n += 1 } END { if (n == 0) print "  bench: no figures (the memory test failed to run)" }'
else
  echo "  skipped: $STREAM_MEMORY is not built"
fi

# ---- The window ----
if ! command -v xvfb-run >/dev/null || [ ! -x "$APP_DRIVER" ]; then
  echo; echo "bench: xvfb-run or $APP_DRIVER missing: window cases skipped"; exit 0
fi
kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; NGINX_PID=""
rm -rf "$WORK/www" "$WORK/out"

# The own memory of a process: resident memory of the anonymous memory, heap and stacks, of the
# program's own file and of the libraries it links itself. The GL driver (loaded at run time with
# everything it pulls in) and the GL dispatch libraries are left out; the driver's heap cannot be
# told apart from ours and is counted.
cat > "$WORK/own_memory.sh" <<'SH'
own=$( (readlink -f "$2"; ldd "$2" | awk '$2 == "=>" && $3 ~ /^\// { print $3 }' | xargs -r readlink -f) |
       grep -v -E '/libGL|/libGLX|/libGLdispatch|/libEGL|/libOpenGL' | tr '\n' ' ')
awk -v own="$own" '
  BEGIN { n = split(own, list, " "); for (i = 1; i <= n; i++) mine[list[i]] = 1 }
  /^[0-9a-f]+-[0-9a-f]+ / { counted = ($6 == "" || $6 ~ /^\[/ || ($6 in mine)) }
  /^Rss:/ && counted { kib += $2 }
  END { printf "%.1f\n", kib / 1024 }' "/proc/$1/smaps"
SH
# Starts the program on HOME ($1), waits until its start-up has settled (its CPU time still for
# a second), prints its own memory and ends it.
cat > "$WORK/program_memory.sh" <<'SH'
export HOME=$1 XDG_RUNTIME_DIR=$1/run XDG_CONFIG_HOME=$1/.config XDG_DATA_HOME=$1/.local/share
"$2" >/dev/null 2>&1 &
pid=$!
last=-1; still=0
for _ in $(seq 1 300); do
  sleep 0.1
  [ -r "/proc/$pid/stat" ] || { echo "program ended early" >&2; exit 1; }
  now=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
  if [ "$now" = "$last" ]; then still=$((still + 1)); else still=0; fi
  last=$now
  [ "$still" -ge 10 ] && break
done
bash "$3" "$pid" "$2"
kill "$pid"; wait "$pid" 2>/dev/null || true
SH

make_home() {  # make_home DIR N
  mkdir -p "$1/OstrelDownloadManager" "$1/run" && chmod 700 "$1/run"
  "$APP_DRIVER" make-state "$2" "$1/OstrelDownloadManager/downloads.json"
}
XVFB=(xvfb-run -a -s "-screen 0 1280x1024x24")

# program_memory HOME: the program's own memory once its start has settled, or nothing.
program_memory() {
  [ -x "$PROGRAM" ] && command -v dbus-run-session >/dev/null && unshare -n true 2>/dev/null || return 0
  unshare -n bash -c 'ip link set lo up 2>/dev/null; "$@"' _ env -u DBUS_SESSION_BUS_ADDRESS "${XVFB[@]}" \
    dbus-run-session -- bash "$WORK/program_memory.sh" "$1" "$PROGRAM" "$WORK/own_memory.sh" 2>/dev/null
}
memory_line() {  # memory_line MIB GOAL
  if [ -z "$1" ]; then echo "  own memory: skipped (needs $PROGRAM, dbus-run-session and unshare -n as root)"; return; fi
  awk -v m="$1" -v g="$2" 'BEGIN { printf "  %-30s %8.1f MiB  (goal <= %d) %s\n", "own memory", m, g, m <= g ? "ok" : "MISSED" }'
}

echo
echo "== the program at start, empty list =="
make_home "$WORK/home0" 0
memory_line "$(program_memory "$WORK/home0")" 40

echo
echo "== a list of 100,000 downloads =="
make_home "$WORK/home100k" 100000
memory_line "$(program_memory "$WORK/home100k")" 150
# window_figures HOME: the figures line with each figure from its best round and, as its last
# field, every round's frame p95.
window_figures() {
  local line
  for round in $(seq 1 "$ROUNDS"); do
    line=$(env -u DBUS_SESSION_BUS_ADDRESS HOME="$1" XDG_RUNTIME_DIR="$1/run" \
             XDG_CONFIG_HOME="$1/.config" XDG_DATA_HOME="$1/.local/share" \
             "${XVFB[@]}" "$APP_DRIVER" run 2>"$WORK/app.log" | grep '^first_frame_ms') || {
      echo "bench: the window did not run" >&2; cat "$WORK/app.log" >&2; exit 1; }
    echo "$line"
  done | awk '{
      for (i = 2; i <= NF; i += 1) if ($i ~ /^[0-9.]+$/ && (NR == 1 || $i + 0 < best[i] + 0)) best[i] = $i
      rounds = rounds (NR == 1 ? "" : ",") $5; n = NF; for (i = 1; i <= NF; i += 1) name[i] = $i }
    END { for (i = 1; i <= n; i += 1) printf "%s ", (i in best) ? best[i] : name[i]; print rounds }'
}
empty=$(window_figures "$WORK/home0")
best=$(window_figures "$WORK/home100k")
echo "$best" | awk -v empty="$empty" -v rounds="$ROUNDS" '{
  split(empty, e, " ")
  printf "  %-30s %8.1f ms   (goal <= 1000) %s\n", "start-up to the first frame", $2, $2 <= 1000 ? "ok" : "MISSED"
  printf "  %-30s %8.2f ms   (goal <= 4) %s   median %.2f, max %.2f%s\n", "frame while scrolling, p95", $5, $5 <= 4 ? "ok" : "MISSED", $4, $6, (rounds > 1 ? "; p95 of each round " $NF : "")
  printf "  %-30s %8.2f ms   (nothing changes: nothing is painted again)\n", "the same with an empty list", e[5]
  printf "  %-30s %8.2f ms   median %.2f, max %.2f (software GL included above)\n", "its own part (logic, table), p95", $9, $8, $10
  printf "  %-30s %8.2f ms   (goal <= 4) %s   whole frame %.1f (software GL included)\n", "own part of the frame that saves", $16, $16 <= 4 ? "ok" : "MISSED", $12
  printf "  %-30s %8d\n", "rows", $14 }'

