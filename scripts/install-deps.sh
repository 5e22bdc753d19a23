#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Idempotent: only packages that are missing are installed. Runs as root on Debian 12.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config make
  libimgui-dev libglfw3-dev libgl-dev libstb-dev libx11-dev
  libcurl4-openssl-dev libssl-dev libcpp-httplib-dev nlohmann-json3-dev
  duktape-dev libsystemd-dev
  libgtest-dev
  clang-16 libclang-rt-16-dev clang-format
  xvfb xauth dbus x11-utils libxtst-dev
  python3 python3-pyftpdlib ffmpeg openssl curl
  fonts-dejavu-core
  libfribidi-dev
)
if [ "${OSTREL_BENCH_DEPS:-0}" = 1 ]; then
  PACKAGES+=(aria2 axel nginx-light xdotool)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" != 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
