// The HDR keypoints' 256-bit descriptor: bit j compares the 7 x 7 box sums
// around two points of the pair table's record j (1 when the first sum is
// larger). Detection and tracking compute it on 8-bit luma and compare two
// descriptors by their Hamming distance.
#ifndef VORLUNE_HDRPIPE_REG_HDR_DESC_H
#define VORLUNE_HDRPIPE_REG_HDR_DESC_H

#include "platform/vl_types.h"

enum { HDR_DESC_PAIRS = 256, HDR_DESC_BYTES = 32, HDR_DESC_OFFSET = 512 };

// Records (x1, y1, x2, y2): offsets from the keypoint in -13..12, stored as
// offset + HDR_DESC_OFFSET, x1 <= x2 in every record (written by
// tools/hdr/gen_desc_table).
extern const u32 HdrDescPairTable[HDR_DESC_PAIRS][4];

// Descriptor of (x, y) in a width x height plane; pixels beyond the plane
// read the nearest edge pixel. Bit j is bit j % 8 of out[j / 8]. Returns out,
// or null (nothing written) when plane or out is null.
u8* HdrDesc_Compute(const u8* plane, i32 pitch, i32 width, i32 height, i32 x, i32 y, u8 out[32]);

// Differing bits of a and b, 0..256; 256 when either is null.
i32 HdrDesc_Distance(const u8 a[32], const u8 b[32]);

// Distance between the descriptor of (x1, y1) in plane 1 and that of (x2, y2)
// in plane 2.
i32 HdrDesc_PairDistance(const u8* plane1, i32 pitch1, i32 width1, i32 height1, const u8* plane2, i32 pitch2,
                         i32 width2, i32 height2, i32 x1, i32 y1, i32 x2, i32 y2);

// HdrDesc_PairDistance on plane 0 of two frames.
i32 HdrDesc_FrameDistance(const ImageFrame* a, const ImageFrame* b, i32 x1, i32 y1, i32 x2, i32 y2);

#endif
