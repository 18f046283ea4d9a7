#!/usr/bin/env bash
# Set-up step of the segmentation converter (never run by the build or the
# tests): fetches the model package with npm, checks the model file against
# the recorded digest, converts it and rewrites the committed blobs in
# data/cnn/. Then run the check:
#   build/rel/seg_convert check "$WORK/package/selfie_segmentation.tflite" tests/data/seg PHOTO...
#
#   tools/seg_convert/setup.sh BUILD_DIR [WORK_DIR]
set -euo pipefail

build=${1:?usage: setup.sh BUILD_DIR [WORK_DIR]}
work=${2:-$build/seg_model}
root=$(cd "$(dirname "$0")/../.." && pwd)
pkg=@mediapipe/selfie_segmentation@0.1.1675465747
digest=8d13b7fae74af625c641226813616a2117bd6bca19eb3b75574621fc08557f27

mkdir -p "$work"
( cd "$work" && npm pack --silent "$pkg" >/dev/null && tar xzf mediapipe-selfie_segmentation-*.tgz package/selfie_segmentation.tflite )
model="$work/package/selfie_segmentation.tflite"
echo "$digest  $model" | sha256sum -c --quiet -
cmake --build "$build" --target seg_convert -j8
"$build/seg_convert" convert "$model" "$root/data/cnn"
