#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need,
# then the arm64 cross compiler, the emulator and the arm64 sysroot
# (scripts/setup_arm64.sh). The arm64 part may fail without failing the
# script (it warns): the arm64 tests then skip, saying what is missing.
# Safe to run again: packages already present are skipped.
set -euo pipefail

# A new library the build or the tests link also needs its arm64 package in
# scripts/setup_arm64.sh.
pkgs=(
  build-essential cmake pkg-config
  libopencv-dev libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev libopencv-contrib-dev libopencv-dnn-dev
  libopenblas-dev
  libeigen3-dev
  libsimde-dev
  ocl-icd-opencl-dev opencl-headers pocl-opencl-icd
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  libyuv-dev
  libboost-graph-dev
  opencv-doc opencv-data
  python3-skimage darknet
  zlib1g-dev
  binutils
  zlib1g-dev
  clang libclang-rt-14-dev
)
arm64_pkgs=(g++-aarch64-linux-gnu qemu-user)

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
updated=
# Installs the packages of the arguments that are not installed yet.
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  if [ -z "$updated" ]; then
    $SUDO apt-get update -qq
    updated=1
  fi
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

install_missing "${pkgs[@]}"

# The arm64 cross build and its emulated tests.
if ! (install_missing "${arm64_pkgs[@]}" && bash "$(dirname "$0")/setup_arm64.sh"); then
  echo "WARNING: the arm64 cross toolchain could not be installed; the arm64 tests will be skipped" >&2
fi
