// Fixed-point colour conversion kernels of the face-mask engine: full-range
// BT.601 in Q15 between blue-green-red pixels and several YUV layouts.
//
// Forward, per pixel (B, G, R): S = 9798 R + 19235 G + 3736 B, Y = (S + 16384)
// >> 15, u = ((128 B - (S >> 8)) 18492) >> 7, v = ((128 R - (S >> 8)) 23372)
// >> 7, U = clamp(((u + 16384) >> 15) + 128), V likewise. Several pixels share
// chroma as the mean of their clamped samples ((U0 + U1 + 1) >> 1, or (sum of
// four + 2) >> 2) or of their unclamped sums (clamp(((u0 + u1 + 32768) >> 16)
// + 128), or clamp(((sum of four + 65536) >> 17) + 128)), as each kernel says.
// Inverse: y = Y << 15, R = clamp((y + 45941 dv + 16384) >> 15), G = clamp((y
// - 11277 du - 23401 dv + 16384) >> 15), B = clamp((y + 58065 du + 16384) >>
// 15) with du = U - 128, dv = V - 128; shared chroma goes with each pixel's
// own Y.
//
// Layouts cover whole pairs or 2 x 2 blocks only: an odd last column or row
// (or the rest of a row after its last group of eight) is left untouched.
// Planar images come as plane pointers (Y first) with a pitch per plane.
#ifndef VORLUNE_FACEMASK_FM_CONVERT_H
#define VORLUNE_FACEMASK_FM_CONVERT_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void FmCvt_Yuv444ToBgr(const u8* src, u32 srcPitch, u8* dst, i32 dstPitch, u32 width, u32 height);
void FmCvt_BgrToYuv444(const u8* src, u32 srcPitch, u8* dst, i32 dstPitch, u32 width, u32 height);
// Three bytes per pixel with red first -> grey.
void FmCvt_RgbToGray(const u8* src, u32 srcPitch, u8* dst, i32 dstPitch, u32 width, u32 height);
void FmCvt_BgrToYuyv(const u8* src, u32 srcPitch, u8* dst, i32 dstPitch, u32 width, u32 height);
// Walks from the last pair of the last row backwards.
void FmCvt_YuyvToBgr(const u8* src, u32 srcPitch, u8* dst, i32 dstPitch, u32 width, u32 height);
// Eight-pixel blocks: Y0..Y7, U of pairs (0,1) .. (6,7), V of the same pairs.
void FmCvt_BgrToYuvBlock8(const u8* src, u32 srcPitch, u8* dst, i32 dstPitch, u32 width, u32 height);
void FmCvt_YuvBlock8ToBgr(const u8* src, u32 srcPitch, u8* dst, i32 dstPitch, u32 width, u32 height);
void FmCvt_BgrToNv12(const u8* src, u32 srcPitch, u8* const dstPlanes[], const u32 dstPitches[], u32 width, u32 height);
void FmCvt_Nv12ToBgr(const u8* const srcPlanes[], const u32 srcPitches[], u8* dst, u32 dstPitch, u32 width, u32 height);
void FmCvt_BgrToNv21(const u8* src, u32 srcPitch, u8* const dstPlanes[], const u32 dstPitches[], u32 width, u32 height);
void FmCvt_Nv21ToBgr(const u8* const srcPlanes[], const u32 srcPitches[], u8* dst, u32 dstPitch, u32 width, u32 height);
void FmCvt_BgrToYuv422Sp(const u8* src, u32 srcPitch, u8* const dstPlanes[], const u32 dstPitches[], u32 width,
                         u32 height);
void FmCvt_Yuv422SpToBgr(const u8* const srcPlanes[], const u32 srcPitches[], u8* dst, u32 dstPitch, u32 width,
                         u32 height);
void FmCvt_BgrToYuv444Planar(const u8* src, u32 srcPitch, u8* const dstPlanes[], const u32 dstPitches[], u32 width,
                             u32 height);
void FmCvt_Yuv444PlanarToBgr(const u8* const srcPlanes[], const u32 srcPitches[], u8* dst, u32 dstPitch, u32 width,
                             u32 height);
void FmCvt_BgrToI422(const u8* src, u32 srcPitch, u8* const dstPlanes[], const u32 dstPitches[], u32 width, u32 height);
void FmCvt_BgrToI420(const u8* src, u32 srcPitch, u8* const dstPlanes[], const u32 dstPitches[], u32 width, u32 height);
void FmCvt_I420ToBgr(const u8* const srcPlanes[], const u32 srcPitches[], u8* dst, u32 dstPitch, u32 width, u32 height);

void FmCvt_RgbPixelToGray(u8 r, u8 g, u8 b, u8* out);
// Y in bits 16-23, U 8-15, V 0-7 in; R in bits 16-23, G 8-15, B 0-7 out.
void FmCvt_YuvToRgbPacked(u32 yuv, u32* out);

#ifdef __cplusplus
}
#endif

#endif
