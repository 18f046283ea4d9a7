#!/usr/bin/env bash
# Re-measures the benchmark table of docs/benchmarks.md in one command: one run
# of every table benchmark per load level, pinned to the same processors, with
# interleaved repetitions, and the medians written out with the machine's load.
#
# usage: bench/run_table.sh [BUILD_DIR] [OUT_DIR]
#   BUILD_DIR  a Release build configured with -DVL_BUILD_BENCH=ON (build/rel)
#   OUT_DIR    where the results go (BUILD_DIR/bench-results/<date>)
# environment:
#   CPUS=0-7     processors the runs are pinned to (taskset list)
#   LEVELS="0 1" busy loops per processor for each run (VL_BENCH_LOAD)
#   REPS=5       interleaved repetitions per benchmark (medians are reported)
#   FILTER=...   benchmark filter (default: every benchmark of the table,
#                from bench/table_gen.py --filter)
#   JOBS=6       build parallelism when the binary has to be built
#   RECHECK=1    run each row the quiet run flagged again alone (0: do not)
# The JSON files keep every repetition, so that bench/table_gen.py can check
# each one's threads (its cpu_time / real_time); loadN.watch.json counts other
# processes' runnable threads on the same processors during the run
# (bench/cpu_watch.py), which tells a quiet run from a crowded one:
#   python3 bench/table_gen.py OUT_DIR > table.md
set -euo pipefail
build=${1:-build/rel}
out=${2:-$build/bench-results/$(date -u +%Y%m%d-%H%M)}
cpus=${CPUS:-0-7}
levels=${LEVELS:-0 1}
reps=${REPS:-5}
jobs=${JOBS:-6}
here=$(cd "$(dirname "$0")" && pwd)
filter=${FILTER:-$(python3 "$here/table_gen.py" --filter)}
bin=$build/bench/vorlune_bench

cmake --build "$build" -j"$jobs" --target vorlune_bench >/dev/null
mkdir -p "$out"
# OpenBLAS (behind OpenCV's LAPACK) spins its own threads after start-up; the
# peers that use it get one thread of it like every other peer's helper.
export OPENBLAS_NUM_THREADS=1

for level in $levels; do
  f=$filter
  log=$out/load$level.txt
  {
    echo "# vorlune_bench, taskset -c $cpus, VL_BENCH_LOAD=$level, $reps interleaved repetitions, medians"
    echo "# $(uname -m) $(nproc) processors; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  } >"$log"
  VL_BENCH_LOAD=$level taskset -c "$cpus" "$bin" --benchmark_filter="$f" --benchmark_repetitions="$reps" \
    --benchmark_enable_random_interleaving=true --benchmark_display_aggregates_only=true \
    --benchmark_out="$out/load$level.json" --benchmark_out_format=json >"$out/load$level.console" 2>"$out/load$level.stderr" &
  run=$!
  # Other processes' threads on the run's processors while it lasts.
  python3 "$here/cpu_watch.py" "$cpus" "$run" "$out/load$level.watch.json" &
  watch=$!
  wait "$run" || true
  wait "$watch" || true
  # One repetition has no aggregates: its rows are the medians.
  pick='_median|^Benchmark'
  [ "$reps" = 1 ] && pick='^BM_|^Benchmark'
  grep -E "$pick" "$out/load$level.console" >>"$log" || true
  echo "# load after: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$log"
  echo "# other processes' runnable threads on $cpus: $(cat "$out/load$level.watch.json" 2>/dev/null)" >>"$log"
  # Threads a row left off the run's processors (put back before the next run).
  echo "# rows that left threads off $cpus: $(grep -c "off the run's processors" "$out/load$level.stderr" || true)" >>"$log"
  echo "wrote $log"
done

# Every row the quiet run flagged runs again alone, each in a fresh process on
# the same processors: bench/table_gen.py tells a row's own limit (as few
# threads alone) from threads the run took from it.
if [ "${RECHECK:-1}" = 1 ] && [ -f "$out/load0.json" ]; then
  mkdir -p "$out/alone"
  i=0
  for rx in $(python3 "$here/table_gen.py" --flagged "$out"); do
    i=$((i + 1))
    taskset -c "$cpus" "$bin" --benchmark_filter="$rx" --benchmark_repetitions="$reps" \
      --benchmark_out="$out/alone/$i.json" --benchmark_out_format=json >/dev/null 2>&1 &
    run=$!
    python3 "$here/cpu_watch.py" "$cpus" "$run" "$out/alone/$i.watch.json" &
    watch=$!
    wait "$run" || true
    wait "$watch" || true
  done
  echo "ran $i flagged rows alone"
fi
