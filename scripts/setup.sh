#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need,
# the arm64 cross compiler and emulator, and the arm64 sysroot
# (scripts/setup_arm64.sh).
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
  opencv-doc opencv-data
  binutils
  clang libclang-rt-14-dev
  g++-aarch64-linux-gnu qemu-user
)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The arm64 sysroot for the cross build and its emulated tests.
bash "$(dirname "$0")/setup_arm64.sh"
