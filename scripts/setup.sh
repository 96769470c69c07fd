#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages this project needs, and only
# those that are missing. Without arguments: what building and running need.
# With --test: also what the tests and benchmarks need.
set -euo pipefail

packages=(
  build-essential cmake pkg-config          # the compiler and build
  libsdl2-dev libsdl2-mixer-dev libsdl2-ttf-dev libfontconfig-dev libmpg123-dev libx11-dev
  fonts-ipafont-gothic                      # the Japanese fixed-pitch font
)
if [[ "${1:-}" == "--test" ]]; then
  packages+=(
    googletest libgtest-dev libbenchmark-dev  # unit tests and benchmarks
    xvfb xdotool x11-apps x11-utils            # a virtual display, input, screenshots
    python3 python3-numpy                      # the end-to-end harness
    clang libclang-rt-dev                      # sanitizer and fuzzing runtimes
  )
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [[ ${#missing[@]} -eq 0 ]]; then
  echo "setup: every package needed is installed"
  exit 0
fi

echo "setup: installing ${missing[*]}"
if [[ $(id -u) -ne 0 ]]; then
  echo "setup: run this as root (sudo $0 ${1:-}) to install them" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
