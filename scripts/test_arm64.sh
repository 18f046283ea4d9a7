#!/usr/bin/env bash
# Cross-builds the library, the tests and the fuzz replays for 64-bit ARM
# (Release, cmake/aarch64-linux-gnu.cmake, native NEON) and runs the tests
# under qemu-aarch64 with the arm64 sysroot as the library path. The export
# check runs on the arm64 libvorlune.so.
#
#   bash scripts/test_arm64.sh           every test
#   bash scripts/test_arm64.sh kernels   only the tests that compare the
#                                        vector paths with the scalar ones
#
# The kernel tests are the suites of every test file that forces a path
# (tests/support/paths.h), found in the sources, so new folders join by
# themselves.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

which=${1:-all}
case "$which" in all|kernels) ;; *) echo "usage: $0 [all|kernels]" >&2; exit 2 ;; esac

sysroot=${VL_ARM64_SYSROOT:-${VL_ARM64_ROOT:-/opt/vorlune/arm64}/sysroot}
jobs=$(nproc)
out=${VL_BUILD_ROOT:-build}/arm64

echo "== arm64 cross build"
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" -DVL_ARM64_SYSROOT="$sysroot" \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=qemu-aarch64;-L;$sysroot" >/dev/null
cmake --build "$out" -j"$jobs"

filter=()
if [ "$which" = kernels ]; then
  mapfile -t files < <(grep -rlE 'ForEachPath|VL_INSTANTIATE_PATHS|PathTest|PathAndParamTest|PathGuard|VlSimd_Force' \
    tests --include='*_test.cpp' | sort)
  suites=$(grep -hoE '^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P) *\( *[A-Za-z0-9_]+' "${files[@]}" \
    | sed -E 's/.*\( *//' | sort -u | paste -sd'|')
  filter=(-R "(^|/)(${suites})\\.|^library_exports_only_c_api$")
fi

echo "== arm64 tests under qemu-aarch64 ($which)"
(cd "$out" && ctest -j"$jobs" --output-on-failure "${filter[@]}")
