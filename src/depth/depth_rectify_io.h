// Companions of the image-based rectification: the rectification text file,
// homographies from a stereo calibration record, the warps of the engine's
// views into and out of the rectified geometry, the work memory of the
// estimate and the engine's version record.
#ifndef VORLUNE_DEPTH_DEPTH_RECTIFY_IO_H
#define VORLUNE_DEPTH_DEPTH_RECTIFY_IO_H

#include <stddef.h>

#include "depth/depth_engine.h"

// 3360000 + max(9 w h, 4 w + 420004) bytes (the matcher's two feature arrays
// and the larger of the estimate's image and list memory).
i32 Rectify_WorkSize(i32 width, i32 height);

// The rectification file: the working size, the main and auxiliary
// homographies (nine numbers each, row-major) and the disparity range, as
// whitespace-separated text. A file made at a whole multiple r of the
// working size (same aspect) is brought to working pixels (H becomes
// S^-1 H S with S = diag(r, r, 1), the range divided by r). Everything is
// parsed into temporaries: 1 when the file held a full record of finite
// values with a range of at most 120 values, and then the homographies,
// their inverses and the range are replaced; 0 (the engine unchanged, a line
// on standard output for most failures) otherwise.
i32 RectifyConfig_Read(const char* path, DepthEngine* eng);
// The same from text in memory (at most `size` bytes are read).
i32 RectifyConfig_Parse(const char* text, size_t size, DepthEngine* eng);
// 1 written; 0 when the file cannot be created.
i32 RectifyConfig_Write(const char* path, const DepthEngine* eng);

// hMain = Knew R2 R1 K0^-1 and hAux = Knew R2 R1 R K1^-1 from the record's
// rotation vector (words 0..2), baseline (3..5) and intrinsics (22..25 main,
// 26..29 auxiliary), with Knew = [[fx, 0, W/2], [0, fy, H/2], [0, 0, 1]].
// Identities for a null record, a zero baseline or a zero focal length.
// Always 0.
i32 Rectify_FromCalibration(f64 hMain[9], f64 hAux[9], const CalibRecord30* cal, i32 width, i32 height, f32 fx,
                            f32 fy);
// The rotation by -|r| about r (the transpose of the usual Rodrigues form);
// the identity for |r| below the double epsilon.
void Rodrigues_ToMatrix(const f32 r[3], f64 R[9]);

// The colour views take the working views' formats (pitches 3 x iMainPitch
// and 3 x the auxiliary view's width).
void Rectify_SetViewFormats(DepthEngine* eng);
// The shifted map (view size) warped back to the working size into
// stDepthOut through adHomoMain (fill 0).
void Rectify_UnwarpDepth(DepthEngine* eng);
// The colour working frames warped into the colour views through the
// inverse homographies; the auxiliary frame first rescaled by afAuxScale and
// moved by iAuxShiftRows.
void Rectify_WarpViews(DepthEngine* eng);

#endif
