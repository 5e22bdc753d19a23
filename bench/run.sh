#!/usr/bin/env bash
# Benchmark of the download engine against aria2c and curl, side by side in one run.
#
#   bash bench/run.sh BUILD_DIR
#
# Starts nginx on 127.0.0.1 with generated files and downloads each one with our engine
# (ostrel_bench_download), aria2c (same connection count, -k1M) and curl, one after another,
# measuring wall time, CPU time (user + system) and peak memory with /usr/bin/time:
#   1. 48 MiB, nginx limit_rate 2m per connection, 8 connections;
#   2. 512 MiB, unlimited, 8 connections.
# Every downloaded file is compared with the original.
set -euo pipefail

BUILD=${1:-build-bench}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DRIVER="$ROOT/$BUILD/bench/ostrel_bench_download"
CONNS=${OSTREL_BENCH_CONNECTIONS:-8}
ROUNDS=${OSTREL_BENCH_ROUNDS:-1}

for tool in nginx aria2c curl /usr/bin/time; do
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

# measure NAME FILE OUTPUT -- command...: prints "wall cpu peak_kib" into $WORK/result.
measure() {
  local out=$1; shift
  rm -f "$out"
  sync
  /usr/bin/time -f '%e %U %S %M' -o "$WORK/time.txt" "$@" >"$WORK/cmd.log" 2>&1 || {
    echo "bench: command failed: $*" >&2; cat "$WORK/cmd.log" >&2; return 1; }
  read -r wall user sys peak < "$WORK/time.txt"
  awk -v w="$wall" -v u="$user" -v s="$sys" -v m="$peak" 'BEGIN { printf "%s %.2f %s\n", w, u + s, m }' > "$WORK/result"
}

run_case() {
  local title=$1 path=$2 name=$3
  local url="http://127.0.0.1:$PORT/$path/$name"
  local src="$WORK/www/$path/$name"
  echo
  echo "== $title =="
  declare -A W C M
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
      # keep the best round of each tool
      if [ -z "${W[$tool]:-}" ] || awk -v a="$wall" -v b="${W[$tool]}" 'BEGIN { exit !(a < b) }'; then
        W[$tool]=$wall; C[$tool]=$cpu; M[$tool]=$peak
      fi
    done
  done
  printf '%-8s %10s %10s %12s %12s %12s %12s\n' tool "wall s" "cpu s" "peak MiB" "wall/aria2" "cpu/aria2" "mem/aria2"
  for tool in ostrel aria2c curl; do
    awk -v t="$tool" -v w="${W[$tool]}" -v c="${C[$tool]}" -v m="${M[$tool]}" \
        -v aw="${W[aria2c]}" -v ac="${C[aria2c]}" -v am="${M[aria2c]}" 'BEGIN {
      if (ac <= 0) ac = 0.01
      printf "%-8s %10.2f %10.2f %12.1f %12.2f %12.2f %12.2f\n", t, w, c, m / 1024, w / aw, c / ac, m / am }'
  done
}

run_case "48 MiB, 2 MiB/s per connection, $CONNS connections" limited file48.bin
run_case "512 MiB, unlimited, $CONNS connections" full file512.bin
