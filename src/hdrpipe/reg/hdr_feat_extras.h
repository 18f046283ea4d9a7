// Further entry points of the keypoint family: reloading the reference frame
// of an existing set, reading its keypoints, a stand-alone tracker between
// two frames that builds its own pyramids, and 32-bit planes with their own
// decimation and gradients.
#ifndef VORLUNE_HDRPIPE_REG_HDR_FEAT_EXTRAS_H
#define VORLUNE_HDRPIPE_REG_HDR_FEAT_EXTRAS_H

#include "hdrpipe/reg/hdr_feat.h"
#include "platform/vl_types.h"

// A 32-bit plane; the pitch is the width.
struct HdrPlane32 {
  i32 width;
  i32 height;
  u32* data;
};

// Makes plane 0 of frame (the set's size) the set's reference: level 0,
// pyramid and gradients rebuilt as at creation. With x or y null or n < 1
// the keypoints are selected anew as at creation (count 0 when none is
// found or the selection has no memory); otherwise the first
// min(n, maxPoints) given points, at trunc(v + 0.5), are the keypoints.
// Descriptors and refX/refY follow. Returns the new count; 0 with nothing
// changed for a null set or frame or a frame of another size.
i32 HdrFeat_SetReference(MemHandle mem, HdrFeatureSet* set, const ImageFrame* frame, const float* x, const float* y,
                         i32 n);
// Copies the set's keypoints into x and y; their count, 0 when x, y or the
// set is null.
i32 HdrFeat_GetPoints(const HdrFeatureSet* set, float* x, float* y);
// Tracks count points of a into b (same size; 3 levels, window radius 8, no
// descriptors while tracking). det (count entries, may be null) receives
// each point's last |det G|; status (may be null) -1 for a lost point, else
// the descriptor distance between the rounded start and end positions.
// Returns the points not lost; 0 when an allocation fails (nothing stays
// allocated) or for bad arguments.
i32 HdrFeat_TrackPair(MemHandle mem, const ImageFrame* a, const ImageFrame* b, const float* x1, const float* y1,
                      float* x2, float* y2, i32* status, i32* det, i32 count);

// Zeroed plane of width x height, or null (nothing allocated).
HdrPlane32* HdrPlane32_Create(MemHandle mem, i32 width, i32 height);
// Releases the data and the record; null is ignored.
void HdrPlane32_Free(MemHandle mem, HdrPlane32* plane);
// a(x, y) x b(x, y) over b's size (a must be at least as large); null when an
// allocation fails or an argument is missing or too small.
HdrPlane32* HdrPlane32_Product(MemHandle mem, const HdrPlane8* a, const HdrPlane8* b);
// 3 x 3 binomial 2x decimation of 32-bit values, source row and column -1
// read as 0; each result is (sum >> 4) & 255. rowBuffer is not needed.
void HdrFeat_Downsample2x32(u32* rowBuffer, const u32* src, i32 srcPitch, u32* dst, i32 dstWidth, i32 dstHeight);
// Gradients of HdrFeat_Gradients on 32-bit planes, stored as signed 32-bit
// values; target (may be null) receives the decimation first. 0; 2 when src
// or a gradient plane is missing or a gradient plane is smaller than src;
// 0 without work for a null row buffer.
i32 HdrFeat_Gradients32(u32* rowBuffer, const HdrPlane32* src, HdrPlane32* gradX, HdrPlane32* gradY,
                        HdrPlane32* target);

#endif
