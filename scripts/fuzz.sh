#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for the given number of
# seconds, starting from a fresh copy of its committed seed corpus (fuzz/corpus/NAME), so every
# run starts from the same place. A crash, a leak, a hang (one input over 10 s), a single
# allocation over 512 MiB or a process over 2 GiB fails the target; the input that did it is
# kept as build-fuzz/crash-NAME-*. The stream readers (playlists, manifests, MP4 boxes) must
# stay small on any input, so they run with inputs up to 1 MiB, a small ASan quarantine and
# far lower ceilings: one allocation over 64 MiB or a process over 256 MiB fails them.
#
# Usage: scripts/fuzz.sh [SECONDS] [NAME...]
#   FUZZ_BUILD    build folder (default build-fuzz)
#   FUZZ_JOBS     targets run side by side (default: the number of cores)
#   FUZZ_RESULTS  file that receives one line per target: "NAME passed|failed EXECUTIONS"
# Ends with "N passed, N failed" and exits non-zero when any target failed.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=${FUZZ_BUILD:-build-fuzz}
jobs=${FUZZ_JOBS:-$(nproc)}
bash scripts/install-deps.sh || exit 1

# -O1 with line tables: the usual libFuzzer build, quick to compile and still fast to run.
if ! CC=clang-16 CXX=clang++-16 cmake -S . -B "$build" -G Ninja -DOSTREL_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" >/dev/null; then
  echo "fuzz: configure failed"; exit 1
fi
if ! cmake --build "$build" --target fuzz_all -j "$(nproc)" >"$build/fuzz-build.log" 2>&1; then
  tail -60 "$build/fuzz-build.log"; echo "fuzz: build failed"; exit 1
fi

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do
    [ -e "$f" ] || continue
    names+=("$(basename "$f" _fuzz.cpp)")
  done
fi

# One target: fresh corpus copy, run, verdict in $build/fuzz-NAME.result.
run_one() {
  local n=$1 bin="$build/fuzz/fuzz_$1" work log res
  work="$build/corpus-run/$n"
  log="$build/fuzz-$n.log"
  res="$build/fuzz-$n.result"
  rm -rf "$work" && mkdir -p "$work"
  [ -d "fuzz/corpus/$n" ] && cp -r "fuzz/corpus/$n/." "$work/"
  rm -f "$build"/crash-"$n"-*
  if [ ! -x "$bin" ]; then
    echo "no binary $bin" >"$log"; echo "failed 0" >"$res"; return
  fi
  local limits=(-rss_limit_mb=2048 -malloc_limit_mb=512) asan=${ASAN_OPTIONS:-}
  case $n in
    hls_playlist|dash_manifest|mp4_box)
      limits=(-rss_limit_mb=256 -malloc_limit_mb=64 -max_len=1048576)
      asan="${asan:+$asan:}quarantine_size_mb=16" ;;
  esac
  # The outer timeout only guards against a fuzzer that never stops on its own.
  if ASAN_OPTIONS=$asan timeout --signal=KILL $((seconds + 120)) "$bin" -max_total_time="$seconds" -timeout=10 \
      "${limits[@]}" -print_final_stats=1 \
      -artifact_prefix="$build/crash-$n-" "$work" >"$log" 2>&1; then
    echo "passed $(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)" >"$res"
  else
    echo "failed $(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)" >"$res"
  fi
}

running=0
for n in "${names[@]}"; do
  run_one "$n" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

passed=0
failed=0
[ -n "${FUZZ_RESULTS:-}" ] && : >"$FUZZ_RESULTS"
for n in "${names[@]}"; do
  read -r verdict execs <"$build/fuzz-$n.result" || verdict=failed
  execs=${execs:-0}
  [ -n "${FUZZ_RESULTS:-}" ] && echo "$n $verdict $execs" >>"$FUZZ_RESULTS"
  if [ "$verdict" = passed ]; then
    passed=$((passed + 1))
    printf 'fuzz_%-16s passed  %10s executions in %ss\n' "$n" "$execs" "$seconds"
  else
    failed=$((failed + 1))
    printf 'fuzz_%-16s FAILED (log: %s)\n' "$n" "$build/fuzz-$n.log"
    grep -E -A30 '^==[0-9]+==ERROR|runtime error|^SUMMARY|ALARM|out-of-memory|malloc\(' \
      "$build/fuzz-$n.log" | head -60
    ls "$build"/crash-"$n"-* 2>/dev/null | sed 's/^/  input kept: /'
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
