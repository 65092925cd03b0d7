#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need (the window tests
# start an Xvfb display of their own; dpkg-dev and file let cpack find the package's dependencies).
# Idempotent and quiet when everything is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libboost-dev nlohmann-json3-dev libyaml-cpp-dev libspdlog-dev libfmt-dev libcli11-dev
  libfltk1.3-dev libdragonbox-dev libhdf5-dev
  googletest libgtest-dev libbenchmark-dev python3-h5py python3-silx python3-nbclient python3-ipykernel
  curl
  chromium fonts-dejavu-core
  xvfb xauth x11-apps imagemagick
  dpkg-dev file
)
# The front-end's packages come from npm; the browser tests drive Debian's Chromium.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
[ "${WITH_BENCH:-0}" = 1 ] && packages+=(wrk nginx hyperfine python3-tornado)
# The sanitized build and the fuzz targets (.ci/checks) need clang and its sanitizer runtimes.
[ "${WITH_CHECKS:-0}" = 1 ] && packages+=(clang libclang-rt-14-dev)
# The format check pins Debian 12's clang-format.
[ "${WITH_FORMAT:-0}" = 1 ] && packages+=(clang-format-14)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
