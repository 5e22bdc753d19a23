#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of seconds on a
# copy of its committed seed corpus. Usage: scripts/fuzz.sh [SECONDS] [NAME...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
bash scripts/install-deps.sh
build=build-fuzz
CC=clang-16 CXX=clang++-16 cmake -S . -B "$build" -G Ninja -DOSTREL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target fuzz_all -j "$(nproc)"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do
    [ -e "$f" ] || continue
    n=$(basename "$f" _fuzz.cpp)
    names+=("$n")
  done
fi
status=0
for n in "${names[@]}"; do
  work="$build/corpus-run/$n"
  mkdir -p "$work"
  [ -d "fuzz/corpus/$n" ] && cp -rn "fuzz/corpus/$n/." "$work/" 2>/dev/null || true
  log="$build/fuzz-$n.log"
  echo "fuzz_$n: ${seconds}s"
  if ! "$build/fuzz_$n" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -malloc_limit_mb=1024 -print_final_stats=1 -artifact_prefix="$build/crash-$n-" "$work" >"$log" 2>&1; then
    echo "fuzz_$n FAILED; see $log"; tail -30 "$log"; status=1
  else
    grep -E '^stat::number_of_executed_units' "$log" | sed "s/^/  /"
  fi
done
exit $status
