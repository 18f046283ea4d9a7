#!/usr/bin/env bash
# Cross-builds the library, the tests and the fuzz replays for 64-bit ARM
# (Release, cmake/aarch64-linux-gnu.cmake, native NEON) and runs the tests
# under qemu-aarch64 with the arm64 sysroot as the library path. The export
# check runs on the arm64 libvorlune.so.
#
#   bash scripts/test_arm64.sh           every test
#   bash scripts/test_arm64.sh kernels   only the tests that compare the
#                                        vector paths with the scalar ones,
#                                        and the checks that are not
#                                        GoogleTest cases (exports, generated
#                                        tables, fuzz corpus replays)
#
# The kernel tests are found in the test sources (scripts/vector_tests.awk),
# so new folders join by themselves.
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

select=()
if [ "$which" = kernels ]; then
  # ctest takes the chosen tests by number from a file (no length limit).
  patterns=$(find tests -name '*_test.cpp' | sort | xargs awk -f scripts/vector_tests.awk | sort -u)
  # And the tests that are not GoogleTest cases (no dot in the name): the
  # export check, the generated-table checks, the fuzz corpus replays.
  patterns+=$'\n^[^.]+$'
  # ctest -N numbers the tests 1, 2, ... in the order it lists them.
  (cd "$out" && ctest -N) | sed -n 's/^ *Test *#[0-9]*: //p' \
    | grep -n -E -f <(printf '%s\n' "$patterns") | cut -d: -f1 | paste -sd, \
    | sed 's/^/0,0,0,/' > "$out/vector_tests.txt"
  select=(-I "$(cd "$out" && pwd)/vector_tests.txt")
fi

echo "== arm64 tests under qemu-aarch64 ($which)"
(cd "$out" && ctest -j"$jobs" --output-on-failure "${select[@]}")
