// Crop-and-resize of whole frames for the HDR fallback output: the rectangle
// is fitted to the frame's aspect ratio, the chroma is resampled by nearest
// neighbour on eight threads, the luma by the pooled plane resizer. A second,
// separate resizer scales a rectangle of an NV21 frame with a cubic kernel
// (a = -0.5) on eight threads.
//
// Both split the destination rows into eight bands: band k starts at
// (k H / 8) with the low two bits cleared and ends where band k + 1 starts;
// band 7 ends at H. A band whose thread cannot start runs on the calling
// thread, so every row is written either way.
#ifndef VORLUNE_HDR_HDR_CROPRESIZE_H
#define VORLUNE_HDR_HDR_CROPRESIZE_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Job record of the chroma step (one per band).
typedef struct HdrCropResizeJob {
  const ImageFrame* src;
  ImageFrame* dst;
  i32 rowStart;        // destination rows [rowStart, rowEnd)
  i32 rowEnd;
  const i32* colIndex; // source column per destination column
  const i32* rowIndex; // source row per destination row
  i32 jobIndex;
} HdrCropResizeJob;

// Job record of the bicubic resize.
typedef struct HdrBicubicJob {
  const ImageFrame* src;
  ImageFrame* dst;
  i32 jobIndex;
  IntRect rect;
  i32 colStart;
  i32 rowStart;
  i32 colEnd;
  i32 rowEnd;
  float scaleX;
  float scaleY;
  const float* colWeight[4];  // per destination column, taps trunc(fx - 1) .. trunc(fx + 2)
  const float* rowWeight[4];  // per destination row
} HdrBicubicJob;

// Chroma step, then HdrPlane_CropResizePooled on plane 0 with the fitted
// rectangle (in and out). Packed 4:2:2 (0x501) has its luma bytes (the even
// bytes of the packed row) gathered into a 0x701 plane, resampled there and
// put back, so its luma follows the same rule as plane 0 of the other
// formats. 0; 2 (null argument, images of different format or size, a size
// below 2, an empty rectangle, a size the resizer refuses); 4 (a table, a
// 0x501 luma plane or the resizer's memory). When the chroma step answers 2
// or 4 nothing is written.
i32 HdrImage_CropResizeThreaded(MemHandle mem, const ImageFrame* src, ImageFrame* dst, IntRect* rect);
// Clamps the rectangle into the frame and fits it to the frame's aspect
// ratio keeping left and top (written back): when H rw > W rh the width
// becomes (W rh / H) rounded down to a multiple of 8, else the height
// (H rw / W) rounded down to even. A rectangle of the whole frame copies the
// source (HdrImage_Copy). Then the chroma of the rectangle is resampled into
// the whole destination: column c samples left + ((right - 1 - left) c) /
// (W - 1) (in float, truncated), rows alike. 0; 2 (null argument, formats or
// sizes that differ, a size below 2 or an empty rectangle: nothing written);
// 4 when the index tables cannot be had (nothing written).
i32 HdrImage_CropResizeChroma(MemHandle mem, const ImageFrame* src, ImageFrame* dst, IntRect* rect);
// Thread body of the chroma step: 2 for a null job, 3 for a source format
// outside 0x501, 0x601, 0x801, 0x802, 0x803 (nothing written), else 0.
// 0x803 pairs come from the pair holding the indexed byte; 0x801 / 0x802
// pairs from the pair at (index + 1) with the low bit cleared; 0x601 byte c / 2 from byte index / 2; 4:2:0 rows from
// source chroma row rowIndex[r + 1] / 2; 0x501 U and V bytes of the pixel
// pair c, c + 1 (bytes 2c + 1, 2c + 3) from the source pair holding the
// indexed pixel, like 0x803 (its luma bytes are left to the luma step).
i32 HdrImage_CropResizeChromaJob(const HdrCropResizeJob* job);

// Scales the rectangle (null: the whole source) into the whole destination
// by the factors; a rectangle of the destination's size is copied with
// HdrImage_CopyRectAligned instead. Only NV21 frames are resampled. A
// destination pixel whose 4 x 4 taps reach outside the source is not
// written. Luma: the tap sum truncated when 1..254, else a bilinear value in
// 1/256 steps; chroma (even rows and columns): the mean of the four pairs at
// source chroma rows trunc(fy) / 2 and the next, bytes xe and xe + 2.
// 0; 2 for null images; 4 when the weight tables cannot be had.
i32 HdrImage_ResizeBicubicThreaded(MemHandle mem, const ImageFrame* src, ImageFrame* dst, const IntRect* rect,
                                   float scaleX, float scaleY);
void HdrImage_ResizeBicubicJob(const HdrBicubicJob* job);
// First destination row of band k (0..8; 8 gives H): (k H / 8) with the low
// two bits cleared, H for k = 8.
i32 HdrCropResize_BandStart(i32 k, i32 H);
// Cubic convolution kernel, a = -0.5, evaluated in double.
float HdrCubicWeight(float t);

#ifdef __cplusplus
}
#endif

#endif
