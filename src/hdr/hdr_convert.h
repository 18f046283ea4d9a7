// Frame conversion into the HDR engine's working layout: three full 8-bit
// planes Y, U, V (format 0x604) at 1/k of a rectangle of the source, sampled
// straight from the source in one pass (no separate format change or resize).
//
// The rectangle is in source pixels with inclusive right and bottom edges.
// The dispatcher aligns it to multiples of 2k keeping its top-left corner,
// so the output is outW = width / k by outH = height / k, both even.
//
// Converter contract (every HdrConvert_<fmt>Down<k>): output pixel (i, j)
// stands for the k x k source block at (top + k i, left + k j) and is computed
// from a fixed set of sample positions in it; U always lands in plane 1 and V
// in plane 2 whatever the source's chroma order; row i of plane p starts at
// pu8Plane[p] + i * iPitch[p] and receives exactly outW bytes. Converters
// allocate nothing (the Bayer converter's work buffer aside), start no
// threads and report nothing.
#ifndef VORLUNE_HDR_HDR_CONVERT_H
#define VORLUNE_HDR_HDR_CONVERT_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Per-frame record of the Bayer converter: black level in, grey-world gains
// out (1/1024 units).
typedef struct HdrBayerGains {
  u32 uBlackLevel;
  i32 iGainR;
  i32 iGainB;
} HdrBayerGains;

// Converts `src` (0x801, 0x802, 0x803, 0x501, 0x601, 0x603 at factors 1..8;
// 0xD01..0xD04 at factor 8) into `dst`, a 0x604 frame of exactly outW columns
// and at least outH rows (its uPixFmt is not read). rect null: the whole
// frame; the caller's rectangle is never changed. gains is read and filled
// for Bayer sources only.
// VL_OK (also for a rectangle that aligns to nothing: nothing is written);
// VL_BAD_ARG: factor below 1, a null frame, plane or (Bayer) gains record, a
//   rectangle outside the source or starting on an odd column of a 0x501
//   frame, a destination of another width or too few rows, or a pitch below
//   its row; nothing is written;
// VL_UNSUPPORTED: another source format, a factor above 8, or a Bayer source
//   at factors 1..7; nothing is written;
// VL_NO_MEMORY: the Bayer work buffer could not be had; the destination and
//   the gains record are untouched.
i32 HdrConvert_ToWorkFormat(const ImageFrame* src, ImageFrame* dst, const IntRect* rect, i32 factor,
                            HdrBayerGains* gains);

// Two-plane sources: luma plus interleaved chroma pairs (0x801 U first, 0x802
// V first, both with halved chroma rows; 0x803 U first with one chroma row per
// luma row). `rect` is the aligned rectangle.
void HdrConvert_801Down1(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_801Down2(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_801Down3(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_801Down4(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_801Down5(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_801Down6(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_801Down7(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_801Down8(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_802Down1(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_802Down2(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_802Down3(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_802Down4(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_802Down5(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_802Down6(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_802Down7(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_802Down8(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
// Factors 9 and 10 of 0x802: the rectangle is taken as given (whole blocks
// only; a width of a multiple of 2k and a height of a multiple of k use it all).
void HdrConvert_802Down9(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_802Down10(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_803Down1(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_803Down2(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_803Down3(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_803Down4(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_803Down5(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_803Down6(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_803Down7(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_803Down8(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);

// 16-bit Bayer sources (0xD01 RGGB, 0xD02 GRBG, 0xD03 GBRG, 0xD04 BGGR, by
// absolute row and column parity): every pixel of each 8 x 8 block averaged
// per colour, black level removed, red and blue balanced by grey-world gains
// of the whole rectangle, then plane 0 = sRGB-encoded luma and planes 1 and 2
// the upper 4 and lower 8 bits of a 12-bit linear brightness. gains must not
// be null; when the work buffer cannot be had nothing is written.
void HdrConvert_BayerDown8(const ImageFrame* src, ImageFrame* dst, const IntRect* rect, HdrBayerGains* gains);
// The same arithmetic with a full Y, U, V result (U and V in 1..254).
void HdrConvert_BayerDown8Yuv(const ImageFrame* src, ImageFrame* dst, const IntRect* rect, HdrBayerGains* gains);
// HdrConvert_BayerDown8 with its outcome: VL_OK, or VL_NO_MEMORY when the work
// buffer could not be had (nothing written, gains untouched).
i32 HdrConvert_BayerDown8Run(const ImageFrame* src, ImageFrame* dst, const IntRect* rect, HdrBayerGains* gains);

// The sRGB encoding table of the Bayer converter: entry x =
// round(255 s(x / 4095)), s the IEC 61966-2-1 encoding function.
const u8* HdrSrgbLut8(void);

// Packed 4:2:2 source (0x501: Y0, U, Y1, V groups). The rectangle's left edge
// must be even. Factors 9..14 take whole blocks of the rectangle as given.
void HdrConvert_501Down1(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_501Down2(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_501Down3(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_501Down4(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_501Down5(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_501Down6(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_501Down7(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_501Down8(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_501Down9(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_501Down10(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_501Down11(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_501Down12(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_501Down13(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_501Down14(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);

// Three-plane sources: 0x601 (chroma at half width and height) and 0x603
// (half width, full height). Factors 9..14 and the three-quarter scaler take
// whole blocks of the rectangle as given.
void HdrConvert_601Down1(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_601Down2(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_601Down3(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_601Down4(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_601Down5(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_601Down6(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_601Down7(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_601Down8(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_601Down9(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_601Down10(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_601Down11(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_601Down12(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_601Down13(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_601Down14(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
// Nearest 3/4 scaler: each 4 x 4 block gives 3 x 3 pixels from its rows and
// columns 0, 2, 3.
void HdrConvert_601ThreeQuarter(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_603Down1(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_603Down2(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_603Down3(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_603Down4(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_603Down5(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_603Down6(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_603Down7(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);
void HdrConvert_603Down8(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);

#ifdef __cplusplus
}
#endif

#endif
