#!/usr/bin/env bash
# Builds the library and runs the example program: the still-image job
# (disparity, "PMPD" blob, refocused render) on the aloe pair of the
# opencv-doc package, or on a rectified pair of your own:
#
#   bash scripts/run_example.sh [left.jpg right.jpg [field-of-view-degrees]]
#
# The pictures go to out/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
out=${VL_BUILD_ROOT:-build}/release
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out" -j8 --target vorlune vorlune_example
mkdir -p out
"$out/tools/vorlune_example" "$@"
