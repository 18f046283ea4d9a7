#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer on, the libraries instrumented for coverage) and
# runs each for a given time, several side by side.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]      default 60 s, every target
#   FUZZ_MERGE=1 bash scripts/fuzz.sh ...            fold inputs that reach new
#                                                    code into fuzz/corpus/
#
# Each target starts from fuzz/corpus/<target>/; new inputs go to a scratch
# folder and, with FUZZ_MERGE=1, the ones that add coverage are merged into the
# kept corpus. A crash input is copied into fuzz/corpus/<target>/ (named
# crash-<hash>) so that the CI replay keeps it found.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
shift || true
out=${VL_BUILD_ROOT:-build}/fuzz
jobs=$(nproc)
if [ "$jobs" -gt 8 ]; then jobs=8; fi

command -v clang++ >/dev/null || { echo "clang++ is missing (scripts/setup.sh installs it)"; exit 1; }

cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DVL_FUZZ_ENGINE=libfuzzer -DVL_BUILD_TESTS=OFF -DVL_BUILD_TOOLS=OFF >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  # Every name of the set(VL_FUZZ_TARGETS ...) block and of each
  # list(APPEND VL_FUZZ_TARGETS ...) line.
  targets=($(sed -n -e '/^set(VL_FUZZ_TARGETS/,/)/p' -e '/^list(APPEND VL_FUZZ_TARGETS/p' fuzz/CMakeLists.txt |
    tr -d '()' | tr ' ' '\n' | grep -v -e '^set' -e '^list' -e '^VL_FUZZ_TARGETS' -e '^$'))
fi
cmake --build "$out" -j"$jobs" --target $(printf 'fuzz_%s ' "${targets[@]}")

# One target's run; its report goes to $out/$t.summary, its status to $out/$t.rc.
# The target's own output goes to $out/$t.log (stderr) and $out/$t.out (stdout).
run_target() {
  local t=$1 kept=fuzz/corpus/$1 scratch="$out/scratch/$1" rc c
  mkdir -p "$kept" "$scratch" "$out/crash/$t"
  {
    echo "== $t: ${secs}s"
    set +e
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$out/fuzz/fuzz_$t" -max_total_time="$secs" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$out/crash/$t/" "$scratch" "$kept" >"$out/$t.out" 2>"$out/$t.log"
    rc=$?
    set -e
    grep -E "^stat::number_of_executed_units|^stat::new_units_added|cov: " "$out/$t.log" | tail -3 || true
    for c in "$out/crash/$t"/crash-* "$out/crash/$t"/leak-* "$out/crash/$t"/timeout-*; do
      [ -e "$c" ] || continue
      cp "$c" "$kept/"
      echo "   kept $(basename "$c") in $kept"
    done
    if [ $rc -ne 0 ]; then
      echo "   $t stopped with status $rc (see $out/$t.log)"
    fi
    if [ "${FUZZ_MERGE:-0}" = 1 ]; then
      mkdir -p "$out/merged/$t"
      "$out/fuzz/fuzz_$t" -merge=1 "$out/merged/$t" "$kept" "$scratch" >/dev/null 2>&1 || true
      # The merged set replaces the kept inputs, crash inputs stay.
      find "$kept" -maxdepth 1 -type f ! -name 'crash-*' ! -name 'leak-*' ! -name 'timeout-*' ! -name pending.txt -delete
      cp "$out/merged/$t"/* "$kept/" 2>/dev/null || true
      rm -rf "$out/merged/$t"
    fi
  } >"$out/$t.summary"
  echo $rc >"$out/$t.rc"
}

# Targets run side by side (each on one thread), VL_FUZZ_PARALLEL at a time
# (default: half the processors); the reports are printed in list order.
par=${VL_FUZZ_PARALLEL:-$(( $(nproc) / 2 ))}
if [ "$par" -lt 1 ]; then par=1; fi
running=0
for t in "${targets[@]}"; do
  rm -f "$out/$t.rc"
  run_target "$t" &
  running=$((running + 1))
  if [ $running -ge "$par" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

status=0
for t in "${targets[@]}"; do
  cat "$out/$t.summary" 2>/dev/null || echo "== $t: no report"
  if [ "$(cat "$out/$t.rc" 2>/dev/null || echo 1)" != 0 ]; then status=1; fi
done
exit $status
