#!/usr/bin/env bash
# Builds the library and runs the example program: the still-image job
# (disparity, "PMPD" blob, refocused render) on the aloe pair of the
# opencv-doc package, or on a rectified pair of your own:
#
#   bash scripts/run_example.sh [left.jpg right.jpg [field-of-view-degrees]]
#   VL_VIDEO_SEQ=my_frames bash scripts/run_example.sh
#
# The pictures go to out/. Then the video example runs a 120-frame stereo
# sequence made from the aloe pair (or VL_VIDEO_SEQ, a folder of your own
# frames in the layout of tools/video_seq_main.cpp) through a video handle.
# Last, the night example fuses a dark six-frame ISO 1600 burst made from
# opencv-doc's building.jpg (or VL_NIGHT_IMAGES, 2 to 12 pictures of one
# scene) through a still handle's enhancement export, writing the noisy
# frame, the result and both side by side into out/ with PSNR and time.
# After it the HDR example fuses a two-exposure bracket made from opencv-doc's
# building.jpg (VL_HDR_IMAGES: a photo of your own, or your dark and bright
# exposures) through the HDR export, writing the inputs, the result and a
# side-by-side picture into out/ with the time of every step.
# Then the multi-frame HDR example fuses three exposures (1:4:16) made from
# the same photo (VL_FRONT_IMAGES: a photo of your own, or three exposures of
# your own) through the front end, writing the inputs, the result and a
# side-by-side picture into out/ with the time of every stage.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
out=${VL_BUILD_ROOT:-build}/release
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out" -j8 --target vorlune vorlune_example vorlune_stereo_seq_gen vorlune_video_seq vorlune_night_enhance \
  vorlune_hdr_example vorlune_front_example
mkdir -p out
"$out/tools/vorlune_example" "$@"
seq=${VL_VIDEO_SEQ:-}
if [ -z "$seq" ]; then
  seq="$out/aloe_sequence"
  [ -f "$seq/sequence.txt" ] || "$out/tools/vorlune_stereo_seq_gen" aloe "$seq" 120 0.5
fi
"$out/tools/vorlune_video_seq" "$seq"
# shellcheck disable=SC2086
"$out/tools/vorlune_night_enhance" ${VL_NIGHT_IMAGES:-}
# shellcheck disable=SC2086
"$out/tools/vorlune_hdr_example" ${VL_HDR_IMAGES:-}
# shellcheck disable=SC2086
"$out/tools/vorlune_front_example" ${VL_FRONT_IMAGES:-}
