// Per-format tone-map application of the front end's fused result.
//
// Families 0x501 (packed 4:2:2), 0x803, 0x801/0x802, 0x601 and 0x603: a
// preparation (gain rows, local index through HdrCurve_FromFormat, gain
// table), a first pass over rows 0 .. iBandRowLimit - 1 and a second pass
// over the rest; 0x501, 0x801 and 0x601 also have a one-call form.
//
// Per row the pass picks a gain-grid row (row r / 8 when r is a multiple of
// 8 or r >= L - d, else r / 8 + 1), fills its gain row from that grid row
// (one gain per pixel, 4096 = 1.0: 4 x stTone.pu16GainTable[grid sample of
// the pixel's 8-column cell]; the grid is the context's gainGrid when given,
// else the local index plane the preparation made; 4096 throughout without
// either), then runs the family's kernel: the split kernel from brightness
// level iToneLevel 50 on, the plain one below.
//
// Fused work rows (u16, from image row stTone.iWorkRowOffset on, pitches
// stTone.iWorkLumaPitch / iWorkChromaPitch in samples): with q = r - offset,
// luma row q of resultLumaEven, or with odd-row buffers row q / 2 of
// resultLumaEven (q even) or resultLumaOdd (q odd). 0x501 rows hold Y C
// pairs of one image row. Chroma: 4:2:0 groups take chroma row q / 2 (odd
// buffers: row q / 4 of the even or odd chroma buffer by the parity of q / 2)
// and write their chroma output on even rows only (output row r / 2); 4:2:2
// groups take chroma row q (odd buffers: row q / 2 by the parity of q).
// Chroma V rows are resultChromaVEven / Odd. Kernels process groups of four
// pixels, so rows hold the width rounded up to 4.
//
// Output planes: out[0] luma (0x501: the packed row), out[1] chroma (the
// interleaved plane, or plane 1), out[2] plane 2 of three-plane formats.
// Results: VL_OK; VL_NO_MEMORY when a table, work row or gain row is missing
// or cannot be allocated; 6 when the progress callback answers 6 (rows before
// it written); a preparation returns HdrCurve_FromFormat's failure status.
#ifndef VORLUNE_HDRFRONT_TONE_HDR_TONEMAP_H
#define VORLUNE_HDRFRONT_TONE_HDR_TONEMAP_H

#include "hdrfront/hdr_front.h"

#ifdef __cplusplus
extern "C" {
#endif

// Row kernels: columns x0, x0 + 4, ... below x1, four pixels per step; luma
// y = clamp((gain x luma) >> 12, 0, 4095) -> lumaLut[y]; chroma bytes =
// chroma table[sample >> 2]. The split kernels take chroma table B from ctx.
// A null chroma output skips the chroma.
void HdrToneMap_RowPacked(i32 x0, i32 x1, const u16* src, u8* out, const u8* lumaLut, const u8* lutA,
                          const u16* gain, const HdrFrontContext* ctx);
void HdrToneMap_RowPackedSplit(i32 x0, i32 x1, const u16* src, u8* out, const u8* lumaLut, const u8* lutA,
                               const u16* gain, const HdrFrontContext* ctx);
void HdrToneMap_RowSemiPlanar(i32 x0, i32 x1, const u16* luma, const u16* chroma, u8* outY, u8* outC,
                              const u8* lumaLut, const u8* lutA, const u16* gain, const HdrFrontContext* ctx);
void HdrToneMap_RowSemiPlanarSplit(i32 x0, i32 x1, const u16* luma, const u16* chroma, u8* outY, u8* outC,
                                   const u8* lumaLut, const u8* lutA, const u16* gain, const HdrFrontContext* ctx);
void HdrToneMap_RowPlanar(i32 x0, i32 x1, const u16* luma, const u16* chromaU, const u16* chromaV, u8* outY,
                          u8* outU, u8* outV, const u8* lumaLut, const u8* lutA, const u16* gain,
                          const HdrFrontContext* ctx);
void HdrToneMap_RowPlanarSplit(i32 x0, i32 x1, const u16* luma, const u16* chromaU, const u16* chromaV, u8* outY,
                               u8* outU, u8* outV, const u8* lumaLut, const u8* lutA, const u16* gain,
                               const HdrFrontContext* ctx);

// Preparation: (mem, ctx, source frame, width, height, work plane of at
// least (width / 8) x (height / 8) u16 for the local index, strength).
i32 HdrToneMap_Prepare501(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* src, i32 width, i32 height,
                          u16* work, i32 strength);
i32 HdrToneMap_Prepare803(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* src, i32 width, i32 height,
                          u16* work, i32 strength);
i32 HdrToneMap_Prepare801(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* src, i32 width, i32 height,
                          u16* work, i32 strength);
i32 HdrToneMap_Prepare601(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* src, i32 width, i32 height,
                          u16* work, i32 strength);
i32 HdrToneMap_Prepare603(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* src, i32 width, i32 height,
                          u16* work, i32 strength);

// Passes: (ctx, width, height, output planes, their pitches, callback or
// null, user data).
#define HDR_TONEMAP_PASS_ARGS                                                                                 \
  HdrFrontContext *ctx, i32 width, i32 height, u8 *const out[3], const i32 outPitch[3], HdrProgressFn progress, \
      void *user
i32 HdrToneMap_PassA501(HDR_TONEMAP_PASS_ARGS);
i32 HdrToneMap_PassB501(HDR_TONEMAP_PASS_ARGS);
i32 HdrToneMap_PassA803(HDR_TONEMAP_PASS_ARGS);
i32 HdrToneMap_PassB803(HDR_TONEMAP_PASS_ARGS);
i32 HdrToneMap_PassA801(HDR_TONEMAP_PASS_ARGS);
i32 HdrToneMap_PassB801(HDR_TONEMAP_PASS_ARGS);
i32 HdrToneMap_PassA601(HDR_TONEMAP_PASS_ARGS);
i32 HdrToneMap_PassB601(HDR_TONEMAP_PASS_ARGS);
i32 HdrToneMap_PassA603(HDR_TONEMAP_PASS_ARGS);
i32 HdrToneMap_PassB603(HDR_TONEMAP_PASS_ARGS);

// One call: preparation (gain row A only) and every row; uProgress ends at 100.
i32 HdrToneMap_Apply501(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* src, i32 width, i32 height,
                        u16* work, i32 strength, u8* const out[3], const i32 outPitch[3], HdrProgressFn progress,
                        void* user);
i32 HdrToneMap_Apply801(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* src, i32 width, i32 height,
                        u16* work, i32 strength, u8* const out[3], const i32 outPitch[3], HdrProgressFn progress,
                        void* user);
i32 HdrToneMap_Apply601(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* src, i32 width, i32 height,
                        u16* work, i32 strength, u8* const out[3], const i32 outPitch[3], HdrProgressFn progress,
                        void* user);

// The gain row of image row `row` of a pass (4096 = 1.0), as described above.
void HdrToneMap_FillGainRow(const HdrFrontContext* ctx, i32 gridRow, i32 width, u16* gainRow);

#ifdef __cplusplus
}
#endif

#endif
