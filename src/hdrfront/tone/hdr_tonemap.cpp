// Per-format tone-map families: kernels, passes, preparations.
#include "hdrfront/tone/hdr_tonemap.h"

#include "hdrfront/blend/hdr_blend.h"
#include "hdrfront/tone/hdr_curve_prep.h"
#include "hdrfront/tone/hdr_tone_tables.h"
#include "platform/mmem.h"

namespace {

// gain is 4.12 fixed point, 4096 meaning 1.0: gain 6144 on luma 1000 gives 1500. The clamp keeps
// the index within the 4096 entries that lut must have.
inline u8 MapLuma(u32 luma, u16 gain, const u8* lut) {
  i32 y = (i32)((u32)gain * luma) >> 12;
  y = y < 0 ? 0 : (y > 4095 ? 4095 : y);
  return lut[y];
}

enum Layout { kPacked, kSemiPlanar, kPlanar };

struct Family {
  u32 fmt;
  Layout layout;
  bool sub420;      // chroma at half height
  i32 chromaBufs;   // chroma work buffers the passes need
  i32 gainLen;      // gain row entries: 0: 6 x pitch, 1: 3 x (pitch + 64), 2: 3 x pitch
};

const Family k501 = {PIXFMT_YUYV, kPacked, false, 0, 0};
const Family k803 = {PIXFMT_NV16, kSemiPlanar, false, 1, 1};
const Family k801 = {PIXFMT_NV12, kSemiPlanar, true, 1, 1};
const Family k601 = {PIXFMT_I420, kPlanar, true, 2, 2};
const Family k603 = {PIXFMT_I422H, kPlanar, false, 2, 2};

// How RunRows turns its row position into a percentage. The rules count from the uProgress found
// on entry, except kFrom51, which starts at 51 and writes uProgress back, and kNone, which reports
// nothing.
enum Progress { kNone, kToEnd99, kHalf, kFrom51, kHalfOfRest, kOneCallTo100 };

// One run over the rows first to end - 1. L is the row where the gain grid is taken to end, and
// rows from L - d on pick their grid row by rounding down instead of up. useRowB gives the second
// pass its own gain row, so it leaves the first pass's row alone.
struct PassPlan {
  i32 first, end;   // image rows
  i32 d, L;         // grid-row rule
  Progress progress;
  bool useRowB;
};

i32 GainRowLen(const Family& f, i32 pitch) {
  return f.gainLen == 0 ? 6 * pitch : (f.gainLen == 1 ? 3 * (pitch + 64) : 3 * pitch);
}

bool TablesPresent(const HdrFrontContext* ctx, const Family& f) {
  const HdrToneFields& t = ctx->stTone;
  if (!ctx->lumaOutTable || !t.pu8ChromaLutA || !t.pu8ChromaLutB || !t.pu16GainTable || !ctx->resultLumaEven)
    return false;
  if (f.chromaBufs >= 1 && !ctx->resultChromaEven) return false;
  if (f.chromaBufs >= 2 && !ctx->resultChromaVEven) return false;
  return true;
}

// With an odd buffer the rows alternate between two buffers, so row 5 is row 2 of odd; without one
// it is row 5 of even. pitch counts 16-bit entries, not bytes.
const u16* WorkRow(const u16* even, const u16* odd, i32 q, i32 pitch) {
  if (odd) return (q & 1 ? odd : even) + (size_t)(q >> 1) * pitch;
  return even + (size_t)q * pitch;
}

// Chroma work row of luma row q.
const u16* ChromaRow(const Family& f, const u16* even, const u16* odd, i32 q, i32 pitch) {
  const i32 c = f.sub420 ? q >> 1 : q;
  return WorkRow(even, odd, c, pitch);
}

// Progress values computed in signed arithmetic (a base above 99 would
// otherwise wrap), never below 0.
u32 Percent(i64 v) { return v < 0 ? 0u : (u32)v; }

i32 Report(HdrProgressFn cb, void* user, u32 percent) {
  return cb && cb(percent, 0, user) == HDRF_STOPPED ? HDRF_STOPPED : VL_OK;
}

// Maps a range of rows: tables, planes and the gain row are checked before the first write, then
// each row gets its gains from HdrToneMap_FillGainRow and goes through the kernel of its layout. A
// stop returns at once and leaves the rows already written in place.
i32 RunRows(HdrFrontContext* ctx, const Family& f, const PassPlan& plan, i32 width, i32 height, u8* const out[3],
            const i32 outPitch[3], HdrProgressFn cb, void* user) {
  if (!TablesPresent(ctx, f) || !out || !outPitch || !out[0]) return VL_NO_MEMORY;
  if (f.layout != kPacked && !out[1]) return VL_NO_MEMORY;
  if (f.layout == kPlanar && !out[2]) return VL_NO_MEMORY;
  u16* gain = plan.useRowB ? ctx->stTone.pu16GainRowB : ctx->stTone.pu16GainRowA;
  // The gain row must hold the width rounded up to four, because the fill and the kernels work on
  // whole groups of four pixels.
  if (!gain || ctx->stTone.iGainRowCap < ((width + 3) & ~3)) return VL_NO_MEMORY;
  const HdrToneFields& t = ctx->stTone;
  const bool split = ctx->iToneLevel >= 50;
  const i32 H = height;
  const u32 base = ctx->uProgress;
  u32 base801 = base + 1;
  const i32 end = plan.end < H ? plan.end : H;
  for (i32 r = plan.first < 0 ? 0 : plan.first; r < end; ++r) {
    const i32 i = r - plan.first;
    i32 rc = VL_OK;
    switch (plan.progress) {
      case kNone:
        break;
      case kToEnd99:
        // i reaches only H / 2 when a pass starts half way down, hence the factor 2: with base 51,
        // H 1024 and first 512, row 992 has i 480 and reports 51 + 45 = 96.
        if ((r & 31) == 0) rc = Report(cb, user, Percent((i64)base + 2 * (99 - (i64)base) * i / H));
        break;
      case kHalf:
        if ((r & 31) == 0) rc = Report(cb, user, base + 50u * (u32)r / (u32)H);
        break;
      case kFrom51:
        if ((r & 127) == 0) {
          base801 = 51 + 49u * (u32)i / (u32)(H - plan.first);
          ctx->uProgress = base801;
          rc = Report(cb, user, base801);
        }
        break;
      case kHalfOfRest:
        if ((r & 127) == 0) {
          const i32 rest = H - ctx->iBandRowLimit;
          rc = Report(cb, user, base + 1 + (rest > 0 ? 50u * (u32)i / (u32)rest : 0));
        }
        break;
      case kOneCallTo100:
        if ((r & 31) == 0) rc = Report(cb, user, Percent((i64)base + (i64)i * (100 - (i64)base) / H));
        break;
    }
    if (rc != VL_OK) return rc;
    // Rounds up to the next grid row except on multiples of 8 and in the last d rows before L,
    // where rounding up could pass the grid's end. With L 1000 and d 8, row 9 takes grid row 2,
    // row 991 takes 124 and row 995 also takes 124.
    const i32 gy = ((r & 7) == 0 || r >= plan.L - plan.d) ? r / 8 : r / 8 + 1;
    const i32 q = r - t.iWorkRowOffset;
    if (q < 0) continue;  // rows above the fused work rows are not held
    const u16* lumaRow = WorkRow(ctx->resultLumaEven, ctx->resultLumaOdd, q, t.iWorkLumaPitch);
    HdrCurve_Nop(0, r, width, t.iWorkLumaPitch, gain, lumaRow, ctx->gainGrid, t.pu16GainTable, ctx->expShift, 8);
    HdrToneMap_FillGainRow(ctx, gy, width, gain);
    u8* outY = out[0] + (size_t)r * outPitch[0];
    // 4:2:0 output takes chroma on the even image rows; on odd rows the kernels get a null chroma
    // pointer and write luma alone.
    const bool chromaRow = !f.sub420 || (r & 1) == 0;
    const i32 oc = f.sub420 ? r >> 1 : r;
    const u8* lut = ctx->lumaOutTable;
    switch (f.layout) {
      case kPacked:
        (split ? HdrToneMap_RowPackedSplit : HdrToneMap_RowPacked)(0, width, lumaRow, outY, lut, t.pu8ChromaLutA,
                                                                    gain, ctx);
        break;
      case kSemiPlanar: {
        const u16* c = ChromaRow(f, ctx->resultChromaEven, ctx->resultChromaOdd, q, t.iWorkChromaPitch);
        u8* outC = chromaRow ? out[1] + (size_t)oc * outPitch[1] : nullptr;
        (split ? HdrToneMap_RowSemiPlanarSplit : HdrToneMap_RowSemiPlanar)(0, width, lumaRow, c, outY, outC, lut,
                                                                            t.pu8ChromaLutA, gain, ctx);
        break;
      }
      case kPlanar: {
        const u16* cu = ChromaRow(f, ctx->resultChromaEven, ctx->resultChromaOdd, q, t.iWorkChromaPitch);
        const u16* cv = ChromaRow(f, ctx->resultChromaVEven, ctx->resultChromaVOdd, q, t.iWorkChromaPitch);
        u8* ou = chromaRow ? out[1] + (size_t)oc * outPitch[1] : nullptr;
        u8* ov = chromaRow ? out[2] + (size_t)oc * outPitch[2] : nullptr;
        (split ? HdrToneMap_RowPlanarSplit : HdrToneMap_RowPlanar)(0, width, lumaRow, cu, cv, outY, ou, ov, lut,
                                                                    t.pu8ChromaLutA, gain, ctx);
        break;
      }
    }
  }
  // The loop's reports stop short of the end, so the full 100 is sent here; a stop answered to it
  // is still returned.
  if (plan.progress == kToEnd99 && cb) return Report(cb, user, 100);
  return VL_OK;
}

i32 EnsureRow(MemHandle mem, u16** row, i32 len) {
  if (*row) return VL_OK;
  *row = (u16*)MMemAlloc(mem, (size_t)len * sizeof(u16));
  return *row ? VL_OK : VL_NO_MEMORY;
}

// Makes a context ready for the passes: gain rows first, then HdrCurve_FromFormat with src and
// work, then HdrCurve_SCurve1024 for the gain table. The tables are checked up front, so no gain
// row is allocated when one is absent.
i32 Prepare(MemHandle mem, HdrFrontContext* ctx, const Family& f, const ImageFrame* src, i32 width, i32 height,
            u16* work, i32 strength, bool rowB) {
  if (!ctx) return VL_BAD_ARG;
  if (!TablesPresent(ctx, f)) return VL_NO_MEMORY;
  HdrToneFields& t = ctx->stTone;
  i32 len = GainRowLen(f, t.iWorkLumaPitch);
  if (len < ((width + 3) & ~3)) len = (width + 3) & ~3;
  // Rows made for a smaller layout are replaced.
  if (t.iGainRowCap < len) {
    // iGainRowCap speaks for both rows, so both go together, and the allocations below start from
    // null pointers and a length of 0.
    if (t.pu16GainRowA) MMemFree(mem, t.pu16GainRowA);
    if (t.pu16GainRowB) MMemFree(mem, t.pu16GainRowB);
    t.pu16GainRowA = t.pu16GainRowB = nullptr;
    t.iGainRowCap = 0;
  }
  if (EnsureRow(mem, &t.pu16GainRowA, len) != VL_OK) return VL_NO_MEMORY;
  if (rowB && EnsureRow(mem, &t.pu16GainRowB, len) != VL_OK) {
    MMemFree(mem, t.pu16GainRowA);
    t.pu16GainRowA = nullptr;
    return VL_NO_MEMORY;
  }
  // Set to len even if the old capacity was larger: row B may just have been made with len entries
  // while row A was kept from before, and the figure has to hold for both.
  t.iGainRowCap = len;
  const i32 rc = HdrCurve_FromFormat(mem, ctx, src, work, width, height, f.fmt);
  if (rc != VL_OK) return rc;
  return HdrCurve_SCurve1024(mem, ctx, strength);
}

// Covers the rows before iBandRowLimit. With bandL the grid rule ends there too: for a limit of
// 504 and d 8, row 500 takes grid row 62, where a much larger image height as L would give 63.
i32 FirstPass(HdrFrontContext* ctx, const Family& f, Progress p, i32 d, bool bandL, i32 width, i32 height,
              u8* const out[3], const i32 outPitch[3], HdrProgressFn cb, void* user) {
  PassPlan plan{0, ctx->iBandRowLimit, d, bandL ? ctx->iBandRowLimit : height, p, false};
  return RunRows(ctx, f, plan, width, height, out, outPitch, cb, user);
}

// Runs from first to the bottom with gain row B, so Prepare must have been called with rowB set.
i32 SecondPass(HdrFrontContext* ctx, const Family& f, Progress p, i32 d, i32 first, i32 width, i32 height,
               u8* const out[3], const i32 outPitch[3], HdrProgressFn cb, void* user) {
  PassPlan plan{first, height, d, height, p, true};
  return RunRows(ctx, f, plan, width, height, out, outPitch, cb, user);
}

// Prepares and maps the whole image in one go, with gain row A alone. uProgress becomes 100 only
// after success; a failure or a stop returns before that.
i32 OneCall(MemHandle mem, HdrFrontContext* ctx, const Family& f, Progress p, const ImageFrame* src, i32 width,
            i32 height, u16* work, i32 strength, u8* const out[3], const i32 outPitch[3], HdrProgressFn cb,
            void* user) {
  i32 rc = Prepare(mem, ctx, f, src, width, height, work, strength, false);
  if (rc != VL_OK) return rc;
  PassPlan plan{0, height, 16, height, p, false};
  rc = RunRows(ctx, f, plan, width, height, out, outPitch, cb, user);
  if (rc != VL_OK) return rc;
  ctx->uProgress = 100;
  return VL_OK;
}

}  // namespace

// Takes the gain grid if there is one, else the local index grid, and looks each cell up in
// pu16GainTable. With neither grid, or no table, the row becomes 4096, a gain of 1.0 in MapLuma.
void HdrToneMap_FillGainRow(const HdrFrontContext* ctx, i32 gridRow, i32 width, u16* gainRow) {
  const HdrToneFields& t = ctx->stTone;
  const u16* grid = nullptr;
  i32 stride = 0, rows = 0, cols = 0;
  if (ctx->gainGrid && ctx->gainGridStride > 0 && ctx->gainGridRows > 0) {
    grid = (const u16*)ctx->gainGrid;
    stride = cols = ctx->gainGridStride;
    rows = ctx->gainGridRows;
  } else if (t.pu16LocalIndex && t.iLocalIndexW > 0 && t.iLocalIndexH > 0) {
    grid = t.pu16LocalIndex;
    stride = cols = t.iLocalIndexW;
    rows = t.iLocalIndexH;
  }
  const i32 n = (width + 3) & ~3;
  if (!grid || !t.pu16GainTable) {
    for (i32 x = 0; x < n; ++x) gainRow[x] = 4096;
    return;
  }
  const i32 gy = gridRow < rows ? (gridRow < 0 ? 0 : gridRow) : rows - 1;
  const u16* g = grid + (size_t)gy * stride;
  for (i32 x = 0; x < n; ++x) {
    // A cell spans 8 pixels, and pixels past the last column reuse it: with 10 columns, x 85 reads
    // column 9.
    const i32 c = (x >> 3) < cols ? (x >> 3) : cols - 1;
    // Table entries are centred on 1024 and MapLuma's gain on 4096, hence the factor 4: entry 1536
    // becomes 6144, a gain of 1.5. Entries above 16383 would overflow 16 bits and are capped.
    const u32 v = 4u * t.pu16GainTable[g[c]];
    gainRow[x] = (u16)(v > 65535 ? 65535 : v);
  }
}

// Works in groups of four pixels, so with x0 at 0 src, out and gain must reach up to x1 rounded up
// to four. Chroma takes no gain; a work value of 2048 reads entry 512 of lutA.
void HdrToneMap_RowPacked(i32 x0, i32 x1, const u16* src, u8* out, const u8* lumaLut, const u8* lutA,
                          const u16* gain, const HdrFrontContext* ctx) {
  (void)ctx;
  for (i32 x = x0; x < x1; x += 4) {
    const u16* s = src + 2 * x;
    u8* o = out + 2 * x;
    for (int k = 0; k < 4; ++k) {
      o[2 * k] = MapLuma(s[2 * k], gain[x + k], lumaLut);
      o[2 * k + 1] = lutA[s[2 * k + 1] >> 2];
    }
  }
}

void HdrToneMap_RowPackedSplit(i32 x0, i32 x1, const u16* src, u8* out, const u8* lumaLut, const u8* lutA,
                               const u16* gain, const HdrFrontContext* ctx) {
  const u8* lutB = ctx->stTone.pu8ChromaLutB;
  for (i32 x = x0; x < x1; x += 4) {
    const u16* s = src + 2 * x;
    u8* o = out + 2 * x;
    for (int k = 0; k < 4; ++k) {
      o[2 * k] = MapLuma(s[2 * k], gain[x + k], lumaLut);
      // The chroma byte after an even pixel through B, after an odd one A.
      o[2 * k + 1] = ((k & 1) == 0 ? lutB : lutA)[s[2 * k + 1] >> 2];
    }
  }
}

// A null outC marks a row without chroma output; luma is written all the same. Each group of four
// pixels has four chroma bytes, two pairs.
void HdrToneMap_RowSemiPlanar(i32 x0, i32 x1, const u16* luma, const u16* chroma, u8* outY, u8* outC,
                              const u8* lumaLut, const u8* lutA, const u16* gain, const HdrFrontContext* ctx) {
  (void)ctx;
  for (i32 x = x0; x < x1; x += 4) {
    for (int k = 0; k < 4; ++k) outY[x + k] = MapLuma(luma[x + k], gain[x + k], lumaLut);
    if (outC)
      for (int k = 0; k < 4; ++k) outC[x + k] = lutA[chroma[x + k] >> 2];
  }
}

void HdrToneMap_RowSemiPlanarSplit(i32 x0, i32 x1, const u16* luma, const u16* chroma, u8* outY, u8* outC,
                                   const u8* lumaLut, const u8* lutA, const u16* gain, const HdrFrontContext* ctx) {
  const u8* lutB = ctx->stTone.pu8ChromaLutB;
  for (i32 x = x0; x < x1; x += 4) {
    for (int k = 0; k < 4; ++k) outY[x + k] = MapLuma(luma[x + k], gain[x + k], lumaLut);
    if (outC)
      for (int k = 0; k < 4; ++k) outC[x + k] = ((k & 1) == 0 ? lutB : lutA)[chroma[x + k] >> 2];
  }
}

// Four luma samples go with two of U and two of V, at x / 2. outU alone decides whether both
// chroma planes are written, so outV must be valid whenever outU is.
void HdrToneMap_RowPlanar(i32 x0, i32 x1, const u16* luma, const u16* chromaU, const u16* chromaV, u8* outY,
                          u8* outU, u8* outV, const u8* lumaLut, const u8* lutA, const u16* gain,
                          const HdrFrontContext* ctx) {
  (void)ctx;
  for (i32 x = x0; x < x1; x += 4) {
    for (int k = 0; k < 4; ++k) outY[x + k] = MapLuma(luma[x + k], gain[x + k], lumaLut);
    if (outU)
      for (int k = 0; k < 2; ++k) {
        outU[x / 2 + k] = lutA[chromaU[x / 2 + k] >> 2];
        outV[x / 2 + k] = lutA[chromaV[x / 2 + k] >> 2];
      }
  }
}

void HdrToneMap_RowPlanarSplit(i32 x0, i32 x1, const u16* luma, const u16* chromaU, const u16* chromaV, u8* outY,
                               u8* outU, u8* outV, const u8* lumaLut, const u8* lutA, const u16* gain,
                               const HdrFrontContext* ctx) {
  const u8* lutB = ctx->stTone.pu8ChromaLutB;
  for (i32 x = x0; x < x1; x += 4) {
    for (int k = 0; k < 4; ++k) outY[x + k] = MapLuma(luma[x + k], gain[x + k], lumaLut);
    if (outU)
      for (int k = 0; k < 2; ++k) {
        outU[x / 2 + k] = lutA[chromaU[x / 2 + k] >> 2];
        outV[x / 2 + k] = lutB[chromaV[x / 2 + k] >> 2];
      }
  }
}

// The separate preparations make both gain rows, since the A and B passes of a family use one
// each. They have to succeed before either pass runs.
i32 HdrToneMap_Prepare501(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* src, i32 width, i32 height,
                          u16* work, i32 strength) {
  return Prepare(mem, ctx, k501, src, width, height, work, strength, true);
}
i32 HdrToneMap_Prepare803(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* src, i32 width, i32 height,
                          u16* work, i32 strength) {
  return Prepare(mem, ctx, k803, src, width, height, work, strength, true);
}
i32 HdrToneMap_Prepare801(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* src, i32 width, i32 height,
                          u16* work, i32 strength) {
  return Prepare(mem, ctx, k801, src, width, height, work, strength, true);
}
i32 HdrToneMap_Prepare601(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* src, i32 width, i32 height,
                          u16* work, i32 strength) {
  return Prepare(mem, ctx, k601, src, width, height, work, strength, true);
}
i32 HdrToneMap_Prepare603(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* src, i32 width, i32 height,
                          u16* work, i32 strength) {
  return Prepare(mem, ctx, k603, src, width, height, work, strength, true);
}

i32 HdrToneMap_PassA501(HDR_TONEMAP_PASS_ARGS) {
  return FirstPass(ctx, k501, kNone, 8, true, width, height, out, outPitch, progress, user);
}
i32 HdrToneMap_PassB501(HDR_TONEMAP_PASS_ARGS) {
  return SecondPass(ctx, k501, kToEnd99, 8, ctx->iBandRowLimit, width, height, out, outPitch, progress, user);
}
i32 HdrToneMap_PassA803(HDR_TONEMAP_PASS_ARGS) {
  return FirstPass(ctx, k803, kHalf, 8, true, width, height, out, outPitch, progress, user);
}
i32 HdrToneMap_PassB803(HDR_TONEMAP_PASS_ARGS) {
  return SecondPass(ctx, k803, kHalf, 8, ctx->iBandRowLimit, width, height, out, outPitch, progress, user);
}
i32 HdrToneMap_PassA801(HDR_TONEMAP_PASS_ARGS) {
  return FirstPass(ctx, k801, kHalf, 8, false, width, height, out, outPitch, progress, user);
}
i32 HdrToneMap_PassB801(HDR_TONEMAP_PASS_ARGS) {
  ctx->uProgress += 1;
  // The start is worked out from the height and is a multiple of 128, so the first row reports 51
  // at once; height 1000 gives 384. For full coverage iBandRowLimit, where pass A ends, must not
  // be below it.
  return SecondPass(ctx, k801, kFrom51, 8, (height >> 8) * 128, width, height, out, outPitch, progress, user);
}
i32 HdrToneMap_PassA601(HDR_TONEMAP_PASS_ARGS) {
  // The last 16 rows before the end round their grid row down here, against 8 in the other
  // two-pass families.
  return FirstPass(ctx, k601, kHalf, 16, false, width, height, out, outPitch, progress, user);
}
i32 HdrToneMap_PassB601(HDR_TONEMAP_PASS_ARGS) {
  return SecondPass(ctx, k601, kHalfOfRest, 16, ctx->iBandRowLimit, width, height, out, outPitch, progress, user);
}
i32 HdrToneMap_PassA603(HDR_TONEMAP_PASS_ARGS) {
  return FirstPass(ctx, k603, kNone, 8, false, width, height, out, outPitch, progress, user);
}
i32 HdrToneMap_PassB603(HDR_TONEMAP_PASS_ARGS) {
  return SecondPass(ctx, k603, kToEnd99, 8, ctx->iBandRowLimit, width, height, out, outPitch, progress, user);
}

i32 HdrToneMap_Apply501(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* src, i32 width, i32 height,
                        u16* work, i32 strength, u8* const out[3], const i32 outPitch[3], HdrProgressFn progress,
                        void* user) {
  return OneCall(mem, ctx, k501, kOneCallTo100, src, width, height, work, strength, out, outPitch, progress, user);
}
i32 HdrToneMap_Apply801(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* src, i32 width, i32 height,
                        u16* work, i32 strength, u8* const out[3], const i32 outPitch[3], HdrProgressFn progress,
                        void* user) {
  // The reports stay less than 50 above the base: with height 1000 the last one, at row 992, is
  // base + 49, and the final 100 is only stored in uProgress, not sent to the callback.
  return OneCall(mem, ctx, k801, kHalf, src, width, height, work, strength, out, outPitch, progress, user);
}
i32 HdrToneMap_Apply601(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* src, i32 width, i32 height,
                        u16* work, i32 strength, u8* const out[3], const i32 outPitch[3], HdrProgressFn progress,
                        void* user) {
  return OneCall(mem, ctx, k601, kHalf, src, width, height, work, strength, out, outPitch, progress, user);
}
