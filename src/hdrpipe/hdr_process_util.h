// Pieces of the two-frame process that stand on their own: the output
// saturation curve, the dark frame's highlight level and the reference-crop
// output written when registration fails.
#ifndef VORLUNE_HDRPIPE_HDR_PROCESS_UTIL_H
#define VORLUNE_HDRPIPE_HDR_PROCESS_UTIL_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// 4096 entries, 12-bit chroma to 8 bits, 2048 -> 128; p (percent) > 0 pushes
// values near neutral away from it, p < 0 the reverse (divisions truncate,
// shifts arithmetic, results clamped to 0..255):
//   [0] = 0, [2048] = 128,
//   [1024] = (1032 - 1024 p / 100) >> 4, [3072] = (3079 + 1024 p / 100) >> 4,
//   for i = 1..1023: [i] = (i + 8 - p i / 100) >> 4, [2048 - i] = (2056 - i - p i / 100) >> 4,
//                    [2048 + i] = (2056 + i + p i / 100) >> 4, [4096 - i] = (4103 - i + p i / 100) >> 4.
void HdrProcess_SaturationCurve(u8 curve[4096], i64 percent);
// The first bin, counting the dark histogram down from 255, at which the
// accumulated count exceeds the reference's count over bins 240..255; 0 when
// it never does.
i32 HdrProcess_DarkHighLevel(const u32 refHist[256], const u32 darkHist[256]);
// The output of a failed registration, from the reference frame: both must be
// NV21 (else 3, output untouched). An output no larger than the frame gets
// the centre crop (its left rounded down to even, so chroma pairs stay
// pairs); a larger one the largest centred region of the output's aspect
// ratio, placed in the centre of a new frame of the output's size (luma 0,
// chroma 128 around it) and cropped and resized to the whole output.
// 0; 2 for null frames; 4 when the new frame cannot be made; else the
// crop-and-resize status.
i32 HdrProcess_WriteFallback(MemHandle mem, const ImageFrame* ref, ImageFrame* output);

#ifdef __cplusplus
}
#endif

#endif
