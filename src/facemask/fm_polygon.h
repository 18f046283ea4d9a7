// The three colour functions of the landmark-polygon builder.
#ifndef VORLUNE_FACEMASK_FM_POLYGON_H
#define VORLUNE_FACEMASK_FM_POLYGON_H

#include "facemask/fm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Format codes of the builder's colour copy: packed Y, U, V, and YUYV pairs.
#define FM_POLYGON_YUV444 0x13
#define FM_POLYGON_YUYV 0x20000013

// Over [x0, x1) x [y0, y1) (p0, p1: x in the low and y in the high 32 bits),
// every set mask pixel m above its skin-table value t becomes (t alpha + m
// (256 - alpha)) >> 8. The image must be a 0x13 copy of the mask's size.
i64 FmSkinTable_Attenuate(const FaceMaskImage* img, i64 p0, i64 p1, u8 alpha, FmMask* m);
// 2 (u - mu)^2 + ((y - my)^2 >> 5) + 4 (v - mv)^2, mean packed Y << 16 | U << 8 | V.
i64 FmColorDist_Mean(u8 y, u8 u, u8 v, u32 meanYuv);
// (u - su)^2 + ((y - sy)^2 >> 6) + 2 (v - sv)^2.
i64 FmColorDist_Seed(u8 y, u8 u, u8 v, u8 sy, u8 su, u8 sv);

#ifdef __cplusplus
}
#endif

#endif
