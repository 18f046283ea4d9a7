#!/usr/bin/env bash
# Builds and runs every test: a Release build with gcc, the same tests built
# with clang under AddressSanitizer + UndefinedBehaviorSanitizer (both replay
# every fuzz corpus input), the worker-pool tests under ThreadSanitizer, a
# short run of each fuzz target with libFuzzer
# (VL_FUZZ_SECONDS per target, 0 skips it), and an arm64 cross build whose
# vector-path and whole-pipeline test programs, export check and
# generated-table check run under qemu-aarch64 (scripts/test_arm64.sh ci;
# VL_ARM64_TESTS=all runs every test there).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
out=${VL_BUILD_ROOT:-build}

echo "== Release build and tests"
cmake -S . -B "$out/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out/release" -j"$jobs"
(cd "$out/release" && ctest -j"$jobs" --output-on-failure)

echo "== clang with AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B "$out/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVL_SANITIZE=address -DVL_BUILD_TOOLS=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" >/dev/null
cmake --build "$out/asan" -j"$jobs"
(cd "$out/asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   ctest -j"$jobs" --output-on-failure)

echo "== ThreadSanitizer (worker pool)"
cmake -S . -B "$out/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVL_SANITIZE=thread -DVL_BUILD_TOOLS=OFF >/dev/null
cmake --build "$out/tsan" -j"$jobs" --target test_common_pool test_night_pool
cmake --build "$out/tsan" -j"$jobs" --target test_depth_pool
(cd "$out/tsan" && TSAN_OPTIONS=halt_on_error=1 ctest -j"$jobs" --output-on-failure -L pool)

fuzz_secs=${VL_FUZZ_SECONDS:-5}
if [ "$fuzz_secs" -gt 0 ]; then
  echo "== libFuzzer, ${fuzz_secs}s per target"
  VL_BUILD_ROOT="$out" bash scripts/fuzz.sh "$fuzz_secs"
fi

echo "== arm64 cross build and tests under qemu-aarch64"
VL_SETUP_DONE=1 VL_BUILD_ROOT="$out" bash scripts/test_arm64.sh "${VL_ARM64_TESTS:-ci}"
