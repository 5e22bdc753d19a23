#!/usr/bin/env bash
# Runs the whole test suite in four runs, all under one virtual display and one private session
# bus (xvfb-run, dbus-run-session) when none is given:
#   main   every test of the given build folder with ctest, GUI and end-to-end tests included;
#   asan   the unit and integration test binaries again, built with AddressSanitizer and
#          UndefinedBehaviorSanitizer in BUILD-asan (only the test targets are built there);
#   tsan   the engine, network and fault-matrix tests (workers, take-over, limiters, stop)
#          built with ThreadSanitizer in BUILD-tsan;
#   fuzz   every libFuzzer target for FUZZ_SECONDS (20) on its committed seeds (scripts/fuzz.sh).
# The last line sums the runs: "N passed, N failed"; the exit status is non-zero when any
# test or target failed, or a build failed.
#
# Every run leaves the temporary folder as it found it. Each run gets a temporary folder of its
# own in TMPDIR (when its path stays within the 48 characters the tests are made for; else the
# tests use TMPDIR itself) and a folder of its own in /dev/shm (OSTREL_TEST_SHM); whatever is in
# them after the run fails the run and is removed. What is new in TMPDIR (when used itself) or in
# /dev/shm after a run is told as a warning: other programs may write there meanwhile.
#
# Usage: scripts/run-tests.sh [BUILD]
#   OSTREL_TEST_RUNS  the runs to do (default "main asan tsan fuzz")
#   FUZZ_SECONDS      seconds per fuzz target in this run (default 20)
set -uo pipefail
script=$(readlink -f "$0")
root=$(dirname "$(dirname "$script")")
cd "$root"
build=${1:-build}

# One display and one bus for every run. The display never resets (an X server resets when its
# last client leaves, and refuses a client that connects meanwhile: between two tests, a program
# started right after another ended would fail to open it).
if [ -z "${OSTREL_TEST_SESSION:-}" ]; then
  export OSTREL_TEST_SESSION=1
  if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" dbus-run-session -- bash "$script" "$build"
  elif [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    exec dbus-run-session -- bash "$script" "$build"
  fi
fi

jobs=$(nproc)
runs=${OSTREL_TEST_RUNS:-main asan tsan fuzz}
fuzz_seconds=${FUZZ_SECONDS:-20}
total_passed=0
total_failed=0
broken=()
summary=()

# Test binaries that start the whole program or draw with GL: they run in the main build only.
gui_targets='^test_(i18n_gui|app_gui|tray_program|e2e.*|reliability_program)$'
# The thread-sanitizer run: the engine (workers, take-over, re-split, limiters, stop), the
# network layer under it, and the fault matrix (workers under cuts, retries and take-overs).
tsan_targets=(test_engine test_net test_reliability)

ctest_prefix=()
stamp() { date +%s; }

given_tmp=${TMPDIR:-/tmp}
given_tmp=${given_tmp%/}
max_tmp_length=48
shm=/dev/shm

# run_folders_make: makes the run's own folders and points TMPDIR and OSTREL_TEST_SHM there.
run_folders_make() {
  run_tmp=
  run_shm=
  TMPDIR=$given_tmp
  if [ $((${#given_tmp} + 18)) -le "$max_tmp_length" ]; then
    run_tmp=$(mktemp -d "$given_tmp/ostrel-run-XXXXXX") && TMPDIR=$run_tmp
  fi
  export TMPDIR
  [ -d "$shm" ] && run_shm=$(mktemp -d "$shm/ostrel-run-XXXXXX")
  if [ -n "$run_shm" ]; then export OSTREL_TEST_SHM=$run_shm; else unset OSTREL_TEST_SHM; fi
  [ -n "$run_tmp" ] || ls -A "$given_tmp" >"$list_dir/tmp-before" 2>/dev/null
  [ -d "$shm" ] && ls -A "$shm" >"$list_dir/shm-before" 2>/dev/null
}

# left_in DIR: the entries of DIR (two levels), one a line.
left_in() { (cd "$1" && find . -mindepth 1 -maxdepth 2 | sed 's|^\./||' | sort); }

# new_in DIR BEFORE: the entries of DIR not listed in the file BEFORE.
new_in() { ls -A "$1" 2>/dev/null | grep -vxF -f "$2" || true; }

# run_folders_check NAME: fails the run when its own folders are not empty (and removes them),
# warns of what is new in TMPDIR or /dev/shm.
run_folders_check() {
  local name=$1 dir left
  for dir in "$run_tmp" "$run_shm"; do
    [ -n "$dir" ] || continue
    left=$(left_in "$dir")
    if [ -n "$left" ]; then
      echo "== $name LEFT FILES BEHIND in its temporary folder $dir:"
      printf '%s\n' "$left" | head -50 | sed 's/^/     /'
      broken+=("$name: left $(printf '%s\n' "$left" | grep -vc /) entries in $dir")
    fi
    chmod -R u+rwX "$dir" 2>/dev/null; rm -rf "$dir"
  done
  if [ -z "$run_tmp" ]; then
    left=$(new_in "$given_tmp" "$list_dir/tmp-before")
    [ -n "$left" ] && printf '== %s: WARNING, new in %s after the run:\n%s\n' "$name" "$given_tmp" "$left"
  fi
  if [ -d "$shm" ]; then
    left=$(new_in "$shm" "$list_dir/shm-before")
    [ -n "$left" ] && printf '== %s: WARNING, new in %s after the run:\n%s\n' "$name" "$shm" "$left"
  fi
  TMPDIR=$given_tmp
  unset OSTREL_TEST_SHM
}
list_dir=$(mktemp -d)
trap 'rm -rf "$list_dir" ${run_tmp:+"$run_tmp"} ${run_shm:+"$run_shm"}' EXIT

# ctest_run NAME DIR [ctest args...]: runs ctest, adds its counts to the totals.
ctest_run() {
  local name=$1 dir=$2 log passed failed total
  shift 2
  log="$dir/ctest-$name.log"
  echo "== $name: ctest in $dir"
  "${ctest_prefix[@]}" ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 "$@" 2>&1 | tee "$log"
  total=$(sed -n 's/.*tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\2/p' "$log" | tail -1)
  failed=$(sed -n 's/.*tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\1/p' "$log" | tail -1)
  if [ -z "$total" ]; then
    broken+=("$name: ctest gave no summary")
    return
  fi
  passed=$((total - failed))
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  summary+=("$(printf '%-5s %5d passed, %d failed' "$name" "$passed" "$failed")")
}

# build_targets DIR LOG targets...: builds the targets quietly, shows the log on failure.
build_targets() {
  local dir=$1 log=$2
  shift 2
  if ! cmake --build "$dir" -j "$jobs" --target "$@" >"$log" 2>&1; then
    grep -E -B2 -A12 'error|FAILED' "$log" | head -80
    return 1
  fi
}

# Sanitizer folders: line tables are enough for the reports. The address-sanitizer build is not
# optimised (it compiles in about half the time, and its tests wait on sockets, not on the CPU);
# the thread-sanitizer build keeps -O1 so the engine's timing stays close to the real one.
asan_flags=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O0 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O0 -g1 -DNDEBUG")
tsan_flags=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

for run in $runs; do
  start=$(stamp)
  run_folders_make
  case $run in
  main)
    ctest_run main "$build"
    ;;
  asan)
    dir="$build-asan"
    if ! cmake -S . -B "$dir" "${asan_flags[@]}" -DOSTREL_SANITIZE=ON >/dev/null; then
      broken+=("asan: configure failed"); run_folders_check "$run"; continue
    fi
    mapfile -t targets < <(ninja -C "$dir" -t targets all | sed -n 's/^\(test_[A-Za-z0-9_]*\): .*/\1/p' |
      sort -u | grep -Ev "$gui_targets")
    echo "== asan: building ${targets[*]}"
    if ! build_targets "$dir" "$dir/build.log" "${targets[@]}"; then
      broken+=("asan: build failed (see $dir/build.log)"); run_folders_check "$run"; continue
    fi
    ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0" \
      ctest_run asan "$dir" -E '_NOT_BUILT$' -LE gui
    ;;
  tsan)
    dir="$build-tsan"
    if ! cmake -S . -B "$dir" "${tsan_flags[@]}" -DOSTREL_TSAN=ON >/dev/null; then
      broken+=("tsan: configure failed"); run_folders_check "$run"; continue
    fi
    echo "== tsan: building ${tsan_targets[*]}"
    if ! build_targets "$dir" "$dir/build.log" "${tsan_targets[@]}"; then
      broken+=("tsan: build failed (see $dir/build.log)"); run_folders_check "$run"; continue
    fi
    # The thread sanitizer needs the classic address layout on kernels with wide mmap randomness.
    # The thread sanitizer of g++ 12 needs the classic address layout on kernels with wide mmap
    # randomness; setarch -R gives it to ctest and the tests under it.
    ctest_prefix=(setarch "$(uname -m)" -R)
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:history_size=4:suppressions=$root/scripts/tsan.supp" \
      ctest_run tsan "$dir" -E '_NOT_BUILT$'
    ctest_prefix=()
    ;;
  fuzz)
    echo "== fuzz: ${fuzz_seconds}s per target"
    results="$(mktemp)"
    FUZZ_RESULTS="$results" FUZZ_JOBS="$jobs" bash scripts/fuzz.sh "$fuzz_seconds"
    p=$(grep -c ' passed ' "$results" || true)
    f=$(grep -c ' failed ' "$results" || true)
    if [ "$((p + f))" -eq 0 ]; then
      broken+=("fuzz: no target ran")
    fi
    total_passed=$((total_passed + p))
    total_failed=$((total_failed + f))
    summary+=("$(printf '%-5s %5d passed, %d failed' fuzz "$p" "$f")")
    rm -f "$results"
    ;;
  *)
    broken+=("unknown run: $run")
    ;;
  esac
  run_folders_check "$run"
  echo "== $run took $(( $(stamp) - start ))s"
done

echo
echo "Summary of the runs:"
for s in "${summary[@]}"; do echo "  $s"; done
for b in "${broken[@]}"; do echo "  BROKEN: $b"; done
total=$((total_passed + total_failed))
if [ "$total" -gt 0 ]; then
  echo "$(( total_passed * 100 / total ))% tests passed, $total_failed tests failed out of $total"
fi
echo "$total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ] && [ ${#broken[@]} -eq 0 ]
