#!/usr/bin/env bash
# Cross-builds the library and its tests for 64-bit ARM (Release,
# cmake/aarch64-linux-gnu.cmake, native NEON) and runs them under qemu-aarch64
# with the arm64 sysroot as the library path, one test per program.
#
#   bash scripts/test_arm64.sh        every test program, the export check,
#                                     the generated-table check and the fuzz
#                                     corpus replays
#   bash scripts/test_arm64.sh ci     what CI runs: the programs that compare
#                                     the vector paths with the scalar ones
#                                     (ctest label "vector"), the
#                                     whole-pipeline programs ("smoke"), the
#                                     export check and the generated-table
#                                     check ("artifact"); only those are built
#
# A failing build or test fails the script. Without the cross compiler, the
# emulator or the sysroot (scripts/setup.sh installs them) it says what is
# missing and skips, exiting 0.
set -euo pipefail
cd "$(dirname "$0")/.."

which=${1:-all}
case "$which" in all|ci) ;; *) echo "usage: $0 [all|ci]" >&2; exit 2 ;; esac

[ -n "${VL_SETUP_DONE:-}" ] || bash scripts/setup.sh

sysroot=${VL_ARM64_SYSROOT:-${VL_ARM64_ROOT:-/opt/vorlune/arm64}/sysroot}
missing=()
for tool in aarch64-linux-gnu-gcc aarch64-linux-gnu-g++ qemu-aarch64; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[ -f "$sysroot/.vorlune-sysroot" ] || missing+=("arm64 sysroot $sysroot")
if [ ${#missing[@]} -gt 0 ]; then
  echo "== arm64 tests SKIPPED: the cross toolchain is missing (${missing[*]});" \
       "scripts/setup.sh installs it"
  exit 0
fi

jobs=$(nproc)
out=${VL_BUILD_ROOT:-build}/arm64

echo "== arm64 cross build ($which)"
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" -DVL_ARM64_SYSROOT="$sysroot" \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=qemu-aarch64;-L;$sysroot" >/dev/null
select=()
if [ "$which" = ci ]; then
  cmake --build "$out" -j"$jobs" --target emulated_ci
  select=(-L '^(vector|smoke|artifact)$')
else
  cmake --build "$out" -j"$jobs"
fi

echo "== arm64 tests under qemu-aarch64 ($which)"
(cd "$out" && ctest -j"$jobs" --output-on-failure --no-tests=error "${select[@]}")
