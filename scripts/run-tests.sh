#!/usr/bin/env bash
# Runs the whole test suite with ctest. GUI and tray tests need a display and a session bus:
# when none is set, the suite runs under xvfb-run and dbus-run-session.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
jobs=$(nproc)
run_ctest=(ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600)
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- "${run_ctest[@]}"
elif [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec dbus-run-session -- "${run_ctest[@]}"
else
  exec "${run_ctest[@]}"
fi
