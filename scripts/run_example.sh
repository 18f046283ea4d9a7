#!/usr/bin/env bash
# Builds the library and runs the example program. With no argument it works
# on a generated test pattern; pass an image path (JPEG or PNG) to use that.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
out=${VL_BUILD_ROOT:-build}/release
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out" -j8 --target vorlune vorlune_example
mkdir -p out
"$out/tools/vorlune_example" "$@"
