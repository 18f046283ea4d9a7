// Context lifecycle, per-run buffers and frame preparation of the front end.
#include "hdrfront/hdr_front.h"

#include <string.h>

#include "common/imgprim_convert_kernels.h"
#include "hdr/hdr_hist.h"
#include "hdr/hdr_image.h"
#include "hdrfront/hdr_front_mem.h"
#include "hdrfront/hdr_front_tables.h"
#include "hdrfront/lite/hdr_lite_drivers.h"
#include "hdrfront/tone/hdr_curve_prep.h"
#include "hdrpipe/reg/hdr_feat.h"
#include "platform/mmem.h"

namespace {

// Numerator of the exposure ratio. A linear mean of 880.64 gives 1.0 and a mean of 440.32 gives
// 2.0, so a larger ratio stands for a darker frame.
constexpr double kMidGrey = 880.64;

using vlfront::FreeBlock;
using vlfront::Zalloc;

// The cell grids the merge reads by role lie inside the twelve cell planes;
// they go with the planes' block, so no stale view is left to read freed memory.
void FreeCellPlanes(MemHandle mem, HdrFrontContext* ctx) {
  FreeBlock(mem, ctx->pu16Grid);
  ctx->shadowOffsetGridA = ctx->corrGridAux = ctx->highlightOffsetGrid = nullptr;
  ctx->refChromaGrid0 = ctx->refChromaGrid1 = nullptr;
  ctx->chromaOffsetGrid0 = ctx->chromaOffsetGrid1 = nullptr;
}

// The answer becomes iBayerMode in HdrFront_PrepareFrames, which in turn makes
// HdrFront_AllocBuffers create the four apBayerWork images.
bool IsBayer(u32 f) { return f >= 0xD01 && f <= 0xD04; }

bool IsPrepareFormat(u32 f) {
  return f == 0x501 || f == 0x801 || f == 0x802 || f == 0x803 || f == 0x601 || f == 0x603 || IsBayer(f);
}

// A non-null first plane marks a copy that holds memory. Clearing the whole ImageFrame afterwards
// makes a second call do nothing.
void FreeConvCopies(HdrFrontContext* ctx) {
  for (int i = 0; i < 3; ++i) {
    // The planes were obtained with handle 0 in HdrFront_PrepareFrames, so they must go back
    // through handle 0 and not through the context's handle.
    if (ctx->astConv802[i].pu8Plane[0]) HdrImage_FreePlanes(&ctx->astConv802[i], 0);
    memset(&ctx->astConv802[i], 0, sizeof(ImageFrame));
  }
}

}  // namespace

extern "C" {

// On every failure past the argument check *out stays null, and a context without an engine is
// freed before returning. An engine call that reports 0 but delivers no context counts as a memory
// failure.
i32 HdrFront_Create(MemHandle mem, u32 mode, HdrFrontContext** out) {
  if (!out) return HDRF_ERR_ARG;
  *out = nullptr;
  // The zero fill is relied on later: a null pointer field means "not obtained yet", both for the
  // release code and for the reuse tests in HdrFront_AllocBuffers.
  HdrFrontContext* ctx = static_cast<HdrFrontContext*>(Zalloc(mem, sizeof(HdrFrontContext)));
  if (!ctx) return HDRF_ERR_NOMEM;
  HdrContext* engine = nullptr;
  const i64 st = HdrEngine_Create(mem, &engine);
  if (st != 0 || !engine) {
    MMemFree(mem, ctx);
    return st != 0 ? static_cast<i32>(st) : HDRF_ERR_NOMEM;
  }
  ctx->pEngine = engine;
  // The mode word is kept twice, as the engine's lGhostLevel and as uMode, so a change to one must
  // be carried to the other.
  engine->param.lGhostLevel = static_cast<i64>(mode);
  ctx->uMode = mode;
  *out = ctx;
  return HDRF_OK;
}

// Everything reached through the context goes first and the context block last. The engine's
// status is saved before that, so the context is gone even when the returned status is an error.
i32 HdrFront_Destroy(MemHandle mem, HdrFrontContext* ctx) {
  if (!ctx) return HDRF_ERR_NOMEM;
  // A shot left prepared would otherwise leak its buffers with the context.
  HdrFront_ReleaseBuffers(mem, ctx);
  HdrTone_DetachTables(mem, ctx);
  FreeBlock(mem, ctx->pToneBlock);
  FreeBlock(mem, ctx->pGainGridBlock);
  FreeBlock(mem, ctx->pResult16Block);
  // The fusion stages keep their last weight grids, tile statistics and block
  // work buffers for the merge (each is replaced, freed first, by the next
  // run); they end with the context. tileMax lies in tileMin's block.
  FreeBlock(mem, ctx->weightGridRef);
  FreeBlock(mem, ctx->weightGridA);
  FreeBlock(mem, ctx->weightGridB);
  FreeBlock(mem, ctx->tileMin);
  ctx->tileMax = nullptr;
  for (u8*& w : ctx->pBlockWork) FreeBlock(mem, w);
  const i64 st = HdrEngine_Destroy(mem, ctx->pEngine);
  ctx->pEngine = nullptr;
  MMemFree(mem, ctx);
  return static_cast<i32>(st);
}

// One owned block is cut into the four writable tone buffers, and the other fields are pointed at
// constant tables the context must not free. It has to run before HdrFront_PrepareFrames, because
// exposure measurement with a null pu16Linear sees a mean of 0 and returns 32 for any frame.
i32 HdrFrontTables_Attach(MemHandle mem, HdrFrontContext* ctx) {
  if (!ctx) return HDRF_ERR_ARG;
  const size_t total = HDRF_TONE12_BYTES + HDRF_TONE8_BYTES + 2 * HDRF_CURVE_TABLE_BYTES;
  u8* block = static_cast<u8*>(ctx->pToneBlock);
  // A repeated call keeps the existing block and its contents and only sets the pointers again.
  if (!block) {
    block = static_cast<u8*>(Zalloc(mem, total));
    if (!block) return HDRF_ERR_NOMEM;
    ctx->pToneBlock = block;
  }
  // The 16-bit curve comes first so that it starts at the block's own alignment; the three byte
  // tables follow it and have no such need.
  ctx->pu16ToneCurve12 = reinterpret_cast<u16*>(block);
  ctx->pu8ToneCurve8 = block + HDRF_TONE12_BYTES;
  ctx->pu8CurveTableA = ctx->pu8ToneCurve8 + HDRF_TONE8_BYTES;
  ctx->pu8CurveTableB = ctx->pu8CurveTableA + HDRF_CURVE_TABLE_BYTES;
  ctx->pu16Linear = srgbDecode8;
  ctx->curve12to8 = hdrFrontCurve12to8;
  ctx->lumaOutTable = hdrFrontCurve12to8;
  ctx->bitCountTable = hdrFrontBitCount;
  ctx->pi32Recip = hdrFrontRecip;
  // Three fields share one identity table here, so they must be redirected one by one and the
  // table itself must not be written.
  ctx->pu16CurveLut = hdrFrontIdentity16;
  ctx->refMapLut = hdrFrontIdentity16;
  ctx->lumaMapA = hdrFrontIdentity16;
  ctx->pu8GridCurve = hdrFrontGridCurve;
  ctx->modelBlendA = hdrFrontZero16;
  ctx->toneLut = hdrFrontToneLut;
  ctx->fineToneLut = hdrFrontToneLut;
  ctx->chromaOutTable = hdrFrontChromaOut;
  return HDRF_OK;
}

// Buffers of fixed size (histograms, frame curves) are reused from the last shot, while those
// listed after them are freed and created again. iBayerMode must be set beforehand. An early error
// return leaves the buffers obtained so far in the context, where HdrFront_ReleaseBuffers finds
// them.
i32 HdrFront_AllocBuffers(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* first) {
  if (!ctx || !first) return HDRF_ERR_ARG;
  const i32 W = first->iWidth, H = first->iHeight, P = first->iPitch[0];
  if (W <= 0 || H <= 0) return HDRF_ERR_ARG;
  static const i32 kStage[HDRF_STAGE_CONST_COUNT] = {256, 128, 127, 8, 12, 16, 8};
  ctx->iCellW = ctx->iCellH = 32;
  memcpy(ctx->aiStageConst, kStage, sizeof(kStage));
  // Rounds up so that a partial cell at the right or bottom edge still gets a grid entry: 4000 x
  // 3000 gives 125 columns and 94 rows (3000 / 32 is 93.75), and 127 x 96 with the border.
  ctx->iGridCols = (W + 31) >> 5;
  ctx->iGridRows = (H + 31) >> 5;
  ctx->iGridColsPad = ctx->iGridCols + 2;
  ctx->iGridRowsPad = ctx->iGridRows + 2;
  ctx->iSrcWidth = W;
  ctx->iSrcHeight = H;
  ctx->iSrcPitch = P;
  ctx->iValidWidth = W;
  ctx->iValidHeight = H;

  // The grid planes follow the frame size: obtained anew for every shot, and
  // a failure is reported here rather than left to the stages.
  FreeCellPlanes(mem, ctx);
  // The cast comes first so the whole product is computed as size_t. A 127 x 96 grid takes 127 *
  // 96 * 12 * 2 = 292608 bytes.
  const size_t gridBytes = static_cast<size_t>(ctx->iGridColsPad) * ctx->iGridRowsPad * 12 * sizeof(u16);
  ctx->pu16Grid = static_cast<u16*>(Zalloc(mem, gridBytes));
  if (!ctx->pu16Grid) return HDRF_ERR_NOMEM;

  for (int i = 0; i < 3; ++i) {
    // A reused block is not cleared here; HdrFront_MeasureExposure zeroes the first 256 bins
    // itself before counting.
    if (!ctx->apu32Hist[i]) {
      u32* block = static_cast<u32*>(Zalloc(mem, 3 * 256 * sizeof(u32)));
      if (!block) return HDRF_ERR_NOMEM;
      ctx->apu32Hist[i] = block;
      ctx->apu32Hist2[i] = block + 256;
      ctx->apu32Hist3[i] = block + 512;
    }
    if (!ctx->apu16FrameCurve[i]) {
      ctx->apu16FrameCurve[i] = static_cast<u16*>(Zalloc(mem, 4096 * sizeof(u16)));
      if (!ctx->apu16FrameCurve[i]) return HDRF_ERR_NOMEM;
    }
  }

  // The images have the full input size, so they are created for Bayer shots alone. Each old one
  // is freed first, which keeps a second Bayer shot from leaking it.
  if (ctx->iBayerMode == 1) {
    static const u32 kBayerFmt[4] = {0xE01, 0xE01, 0x701, 0x701};
    for (int i = 0; i < 4; ++i) {
      HdrImage_Free(&ctx->apBayerWork[i], mem);
      if (HdrImage_Create(&ctx->apBayerWork[i], W, H, kBayerFmt[i], mem) != 0) return HDRF_ERR_NOMEM;
    }
  }

  // Dividing by 16 and doubling gives an eighth of the size, forced even: 4000 x 3000 becomes 500
  // x 374, not 500 x 375.
  const i32 ww = (W / 16) * 2, wh = (H / 16) * 2;
  for (int i = 0; i < 3; ++i) {
    HdrImage_Free(&ctx->apWorkFrame[i], mem);
    HdrImage_Free(&ctx->apWorkCopy[i], mem);
    if (HdrImage_Create(&ctx->apWorkFrame[i], ww, wh, 0x604, mem) != 0) return HDRF_ERR_NOMEM;
    if (HdrImage_Create(&ctx->apWorkCopy[i], ww, wh, 0x604, mem) != 0) return HDRF_ERR_NOMEM;
    FreeBlock(mem, ctx->apfPtX[i]);
    FreeBlock(mem, ctx->apfPtY[i]);
    FreeBlock(mem, ctx->apuPtScore[i]);
    // 512 bytes hold 128 four-byte entries in each of the three point arrays.
    ctx->apfPtX[i] = static_cast<f32*>(Zalloc(mem, 512));
    ctx->apfPtY[i] = static_cast<f32*>(Zalloc(mem, 512));
    ctx->apuPtScore[i] = static_cast<u32*>(Zalloc(mem, 512));
    if (!ctx->apfPtX[i] || !ctx->apfPtY[i] || !ctx->apuPtScore[i]) return HDRF_ERR_NOMEM;
    for (int e = 0; e < 3; ++e) {
      FreeBlock(mem, ctx->apPtExtra[i][e]);
      ctx->apPtExtra[i][e] = Zalloc(mem, 2048);
      if (!ctx->apPtExtra[i][e]) return HDRF_ERR_NOMEM;
    }
  }

  HdrImage_Free(&ctx->pWorkYuv, mem);
  HdrImage_Free(&ctx->pWorkGrey16, mem);
  if (HdrImage_Create(&ctx->pWorkYuv, ww, wh, 0x604, mem) != 0) return HDRF_ERR_NOMEM;
  if (HdrImage_Create(&ctx->pWorkGrey16, ww, wh, 0xC01, mem) != 0) return HDRF_ERR_NOMEM;

  // The valid area starts as the whole work image. The size is read from work frame 0 for all
  // three, since they were all created as ww x wh.
  for (int i = 0; i < 3; ++i) {
    ctx->rcWarpValid[i].left = 0;
    ctx->rcWarpValid[i].top = 0;
    ctx->rcWarpValid[i].right = ctx->apWorkFrame[0]->iWidth;
    ctx->rcWarpValid[i].bottom = ctx->apWorkFrame[0]->iHeight;
  }
  return HDRF_OK;
}

// The pattern throughout is to free the field that owns a block and only null the fields that
// point into it; freeing such an inner pointer would hand back an address that was never
// allocated. A new buffer field needs its line here, or in HdrFront_Destroy if it must outlive the
// shot.
i32 HdrFront_ReleaseBuffers(MemHandle mem, HdrFrontContext* ctx) {
  if (!ctx) return HDRF_ERR_NOMEM;
  HdrFront_ReleaseAlignBuffers(mem, ctx);
  HdrTone_ReleaseFields(mem, ctx);
  HdrFront_ReleaseLevelMap(mem, ctx);
  // Ghost-stage buffers.
  FreeBlock(mem, ctx->pu8GhostMaskDark);
  FreeBlock(mem, ctx->pu8GhostMaskRef);
  FreeBlock(mem, ctx->pu8GhostMaskBright);
  FreeBlock(mem, ctx->pu8GhostMaskBrightLow);
  FreeBlock(mem, ctx->pu8GhostMaskAny);
  FreeBlock(mem, ctx->pu8GhostSoftRef);
  FreeBlock(mem, ctx->pu8GhostSoftBrightLow);
  FreeBlock(mem, ctx->pu8GhostSoftAny);
  FreeBlock(mem, ctx->pu8DiffDarkSaved);
  FreeBlock(mem, ctx->pu8DiffBrightSaved);
  FreeBlock(mem, ctx->pi16WeightRef);
  FreeBlock(mem, ctx->pi16WeightDark);
  FreeBlock(mem, ctx->pi16WeightBright);
  FreeBlock(mem, ctx->pu8SatLinkMask);
  FreeBlock(mem, ctx->pu8BrightMask);
  HdrImage_Free(&ctx->pBlurDark, mem);
  HdrImage_Free(&ctx->pBlurRef, mem);
  for (int i = 0; i < 3; ++i) {
    FreeBlock(mem, ctx->apu16FrameCurve[i]);
    FreeBlock(mem, ctx->api32DispX[i]);
    FreeBlock(mem, ctx->api32DispY[i]);
    // The second and third histograms lie 256 and 512 bins into this block, so they are cleared
    // and not freed.
    FreeBlock(mem, ctx->apu32Hist[i]);
    ctx->apu32Hist2[i] = nullptr;
    ctx->apu32Hist3[i] = nullptr;
    // Carry block j is owned through apCarry[0][j]; the other two parts
    // point into it.
    if (i > 0)
      for (int j = 0; j < 2; ++j) ctx->apCarry[i][j] = nullptr;
    else
      for (int j = 0; j < 2; ++j) FreeBlock(mem, ctx->apCarry[0][j]);
    FreeBlock(mem, ctx->api32DispStepX[i]);
    FreeBlock(mem, ctx->api32DispStepY[i]);
    FreeBlock(mem, ctx->apfPtX[i]);
    FreeBlock(mem, ctx->apfPtY[i]);
    FreeBlock(mem, ctx->apuPtScore[i]);
    for (int e = 0; e < 3; ++e) FreeBlock(mem, ctx->apPtExtra[i][e]);
  }
  FreeCellPlanes(mem, ctx);
  FreeBlock(mem, ctx->pRunBufA);
  FreeBlock(mem, ctx->pRunBufB);
  FreeBlock(mem, ctx->pHistCurveOutA);
  FreeBlock(mem, ctx->pHistCurveOutB);
  FreeBlock(mem, ctx->pu16GainLutA);
  for (int l = 0; l < HDRF_LEVELS; ++l) {
    // One block per level; grids 1 to 3 lie inside grid 0's block.
    FreeBlock(mem, ctx->api32LevelGrid0[l]);
    ctx->api32LevelGrid1[l] = ctx->api32LevelGrid2[l] = ctx->api32LevelGrid3[l] = nullptr;
    for (int r = 0; r < 7; ++r) FreeBlock(mem, ctx->apRowBuf[r][l]);
  }
  for (int s = 0; s < HDRF_SLOTS; ++s) {
    FreeBlock(mem, ctx->apu16MergeRows3[s]);
    FreeBlock(mem, ctx->apu16MergeRows1[s]);
    // Rows 1..10 of a merge thread lie inside the block of its row 0.
    FreeBlock(mem, ctx->apu16MergeRow[0][s]);
    for (int r = 1; r < 11; ++r) ctx->apu16MergeRow[r][s] = nullptr;
  }
  // The correction planes come in blocks of three (the first plane of a
  // triple owns it) and the coefficient planes share pi16CoefA's block.
  FreeBlock(mem, ctx->pi16CorrRef);
  ctx->pi16CorrDark = nullptr;
  ctx->pi16CorrBright = nullptr;
  FreeBlock(mem, ctx->api16CorrExtra[0]);
  FreeBlock(mem, ctx->api16CorrExtra[3]);
  ctx->api16CorrExtra[1] = ctx->api16CorrExtra[2] = nullptr;
  ctx->api16CorrExtra[4] = ctx->api16CorrExtra[5] = nullptr;
  FreeBlock(mem, ctx->pi16CoefA);
  ctx->pu32CoefB = nullptr;
  // Both curves of the fusion stage share one block.
  FreeBlock(mem, ctx->pu16RefCurve);
  ctx->pu16DarkCurve = nullptr;
  HdrImage_Free(&ctx->pWorkGrey16, mem);
  HdrImage_Free(&ctx->pWorkYuv, mem);
  for (int i = 0; i < 3; ++i) {
    HdrImage_Free(&ctx->apWorkFrame[i], mem);
    HdrImage_Free(&ctx->apWorkCopy[i], mem);
  }
  for (int i = 0; i < 4; ++i) HdrImage_Free(&ctx->apBayerWork[i], mem);
  // This frees a single block; the ring below it owns its memory through pu16GainRing, and its A
  // and B pointers are merely reset.
  FreeBlock(mem, ctx->pu16GainLutB);
  FreeBlock(mem, ctx->pu16GainRing);
  ctx->pu16GainRingA = ctx->pu16GainRingB = nullptr;
  FreeBlock(mem, ctx->pu16GhostGridA);
  FreeBlock(mem, ctx->pu16GhostGridB);
  FreeBlock(mem, ctx->pu16GhostGridC);
  for (int i = 0; i < 4; ++i) FreeBlock(mem, ctx->apu8GhostGrid[i]);
  FreeBlock(mem, ctx->pu8WeightDark);
  FreeBlock(mem, ctx->pu8WeightBright);
  FreeBlock(mem, ctx->pu8WeightRef);
  FreeBlock(mem, ctx->pu8EdgeWeight);
  FreeBlock(mem, ctx->pu8WeightDarkSaved);
  FreeBlock(mem, ctx->pu8WeightBrightSaved);
  FreeBlock(mem, ctx->pu8WeightRefSaved);
  HdrImage_Free(&ctx->pFaceMask, mem);
  HdrImage_Free(&ctx->pFaceBoxMask, mem);
  // The NV21 copies of packed input belong to the shot as well (process heap).
  FreeConvCopies(ctx);
  // The copies' planes were just freed, so a pointer to them must not survive. A pointer to the
  // caller's own frames is left as it is, because the context does not own those.
  if (ctx->pSrcFrames == ctx->astConv802) ctx->pSrcFrames = nullptr;
  return HDRF_OK;
}

// The cap takes effect for means below 55.04 (880.64 / 16): a mean of 100 gives 8.8064, a mean of
// 20 gives 16. A mean of 0 gives 32, above the cap, so a fully black frame still ranks as darker
// than any other.
double HdrFront_WorkRatio(double mean) {
  if (mean <= 0.0) return 32.0;
  const double r = kMidGrey / mean;
  return r > 16.0 ? 16.0 : r;
}

// Counts luma into the histogram and, in the same pass, sums 4 x 4 work pixels per grid cell,
// which is 32 x 32 input pixels. The histogram and grid are cleared before the format check, so a
// rejected image leaves zeros and not the last shot's values. The mean is then taken from the
// histogram, not from the pixels.
double HdrFront_MeasureExposure(HdrFrontContext* ctx, const ImageFrame* work, u32 hist[256], i32 frameIndex,
                                const u16 linear[256]) {
  memset(hist, 0, 256 * sizeof(u32));
  const i32 C = ctx->iGridCols, R = ctx->iGridRows;
  u16* grid = nullptr;
  if (ctx->pu16Grid && frameIndex >= 0 && frameIndex < 12) {
    // Planes are spaced by the bordered size, but rows inside a plane are packed with a stride of
    // C. With a 125 x 94 grid a plane starts every 12192 entries and uses the first 11750.
    grid = ctx->pu16Grid + static_cast<size_t>(frameIndex) * ctx->iGridColsPad * ctx->iGridRowsPad;
    memset(grid, 0, static_cast<size_t>(C) * R * sizeof(u16));
  }
  if (!work || work->uPixFmt != 0x604) return 32.0;
  const i32 w = work->iWidth, h = work->iHeight;
  const i32 groups = w / 4;
  // A cell sums 16 values of at most 255 + 128: u16 holds the sums.
  for (i32 y = 0; y < h; ++y) {
    const u8* Y = work->pu8Plane[0] + static_cast<ptrdiff_t>(y) * work->iPitch[0];
    const u8* U = work->pu8Plane[1] + static_cast<ptrdiff_t>(y) * work->iPitch[1];
    const u8* V = work->pu8Plane[2] + static_cast<ptrdiff_t>(y) * work->iPitch[2];
    for (i32 x = 0; x < w; ++x) hist[Y[x]]++;
    // Rows beyond the grid still count in the histogram, which is why this test follows the
    // counting loop.
    if (!grid || y / 4 >= R) continue;
    u16* row = grid + static_cast<size_t>(y / 4) * C;
    for (i32 x = 0; x < 4 * groups && x / 4 < C; ++x) {
      const i32 du = U[x] > 128 ? U[x] - 128 : 128 - U[x];
      const i32 dv = V[x] > 128 ? V[x] - 128 : 128 - V[x];
      // Adds luma and the rounded half of both chroma distances from 128. Y 100, U 140, V 120
      // gives 100 + ((12 + 8 + 1) >> 1) = 110.
      row[x / 4] = static_cast<u16>(row[x / 4] + Y[x] + ((du + dv + 1) >> 1));
    }
    // An input width that is no multiple of 32 leaves one column without a full group, and it
    // takes its left neighbour's sum. Width 4010 has 126 columns but 500 / 4 = 125 groups. The
    // copy repeats on each row, so the last row of a cell leaves the complete sum.
    if (C > groups && groups > 0) row[groups] = row[groups - 1];
  }
  if (grid) {
    // Turns the sum of 16 pixels into a rounded average: 1760 becomes 1768 >> 4 = 110.
    for (i32 i = 0; i < C * R; ++i) grid[i] = static_cast<u16>((grid[i] + 8) >> 4);
    // A bottom cell row with fewer than four work rows holds too small a sum, so the row above
    // replaces it. Height 3000 gives 374 work rows, 93 full cell rows and R = 94, so row 93 is
    // copied from row 92.
    if (R > h / 4 && C > 0 && R >= 2)
      memcpy(grid + static_cast<size_t>(R - 1) * C, grid + static_cast<size_t>(R - 2) * C, C * sizeof(u16));
  }
  double sum = 0.0;
  for (int v = 0; v < 256; ++v) sum += static_cast<double>(hist[v]) * (linear ? linear[v] : 0);
  const double n = static_cast<double>(w) * h;
  return HdrFront_WorkRatio(n > 0 ? sum / n : 0.0);
}

// Sorts by ratio, where the largest is the darkest frame. Three frames get three different roles:
// ratios 1, 2, 4 make frame 0 the brightest, frame 1 the reference and frame 2 the darkest. With
// fewer frames roles coincide, and callers must expect equal indices.
i32 HdrFront_ChooseRoles(HdrFrontContext* ctx, const double r[], i32 count, i32 tieToFirst) {
  if (!ctx || !r) return HDRF_ERR_ARG;
  if (count == 3) {
    if (r[0] < r[1]) {
      if (r[1] < r[2]) {
        ctx->iRefIdx = 1; ctx->iBrightIdx = 0; ctx->iDarkIdx = 2;
      } else {
        // Frame 1 is the darkest; frame 0 or 2 is the reference, the other
        // the brightest. The two callers differ only in who takes r0 == r2.
        ctx->iDarkIdx = 1;
        // With ratios 1, 4, 1 a non-zero tieToFirst makes frame 0 the reference and frame 2 the
        // brightest; zero swaps the two.
        const bool first = tieToFirst ? r[0] >= r[2] : r[0] > r[2];
        if (first) { ctx->iRefIdx = 0; ctx->iBrightIdx = 2; }
        else { ctx->iRefIdx = 2; ctx->iBrightIdx = 0; }
      }
    } else {
      if (r[0] < r[2]) {
        ctx->iRefIdx = 0; ctx->iBrightIdx = 1; ctx->iDarkIdx = 2;
      } else {
        // Frame 0 has the largest ratio or ties for it. Three equal ratios also end here, giving
        // darkest 0, reference 2 and brightest 1.
        ctx->iDarkIdx = 0;
        if (r[1] > r[2]) { ctx->iRefIdx = 1; ctx->iBrightIdx = 2; }
        else { ctx->iRefIdx = 2; ctx->iBrightIdx = 1; }
      }
    }
  } else if (count == 2) {
    // The frame with the smaller ratio is both reference and brightest, and a tie picks frame 0.
    // Ratios 3 and 1 give reference 1 and darkest 0.
    const i32 b = r[0] > r[1] ? 1 : 0;
    ctx->iRefIdx = ctx->iBrightIdx = b;
    ctx->iDarkIdx = 1 - b;
  } else {
    ctx->iRefIdx = ctx->iBrightIdx = ctx->iDarkIdx = 0;
  }
  return HDRF_OK;
}

i32 HdrFront_ChooseReference(HdrFrontContext* ctx, const double r[], i64 count) {
  // A count other than 2 or 3 is treated as a single frame, so all roles fall on frame 0.
  const i32 n = count == 3 || count == 2 ? static_cast<i32>(count) : 1;
  const i32 rc = HdrFront_ChooseRoles(ctx, r, n, 1);
  if (rc != HDRF_OK) return rc;
  if (n == 2) ctx->uGhostDrop = 2;
  // Frames A and B of the cell grids, the regrid stage and the merge are the
  // darkest and the brightest frame; they follow every new role choice.
  ctx->frameSlotA = ctx->iDarkIdx;
  ctx->frameSlotB = ctx->iBrightIdx;
  return rc;
}

// Sizes the alignment image after the reference work frame and then runs the detection, which
// writes into pu8FeatBuf; that buffer must therefore exist first.
i32 HdrFront_AllocFeatureBuffers(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* ref) {
  if (!ctx || !ref) return HDRF_ERR_ARG;
  ctx->iFeatLevels = 7;
  FreeBlock(mem, ctx->pu8FeatBuf);
  ctx->pu8FeatBuf = static_cast<u8*>(Zalloc(mem, 2048));
  if (!ctx->pu8FeatBuf) return HDRF_ERR_NOMEM;
  // The buffer is four parts of 512 bytes. These pointers take offsets 512, 1024 and 1536, while
  // part 0 is reached through pu8FeatBuf itself.
  for (int q = 0; q < 3; ++q) ctx->apu8FeatPart[q] = ctx->pu8FeatBuf + 512 * (q + 1);
  for (int b = 0; b < 5; ++b) {
    FreeBlock(mem, ctx->apu8AlignBuf512[b]);
    ctx->apu8AlignBuf512[b] = static_cast<u8*>(Zalloc(mem, 512));
    if (!ctx->apu8AlignBuf512[b]) return HDRF_ERR_NOMEM;
  }
  HdrImage_Free(&ctx->pAlignWork, mem);
  if (HdrImage_Create(&ctx->pAlignWork, ref->iWidth, ref->iHeight, 0x604, mem) != 0) return HDRF_ERR_NOMEM;
  return HdrFront_DetectFeatures(mem, ctx, ref);
}

// The old set is freed and its pointer and count are reset before detecting, so a failure leaves
// no features instead of a freed set. The arguments and pu8FeatBuf are not checked here.
i32 HdrFront_DetectFeatures(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* ref) {
  if (ctx->pFeatures) HdrFeat_Free(mem, ctx->pFeatures);
  ctx->pFeatures = nullptr;
  ctx->iFeatureCount = 0;
  // The 4 and 5 swap with the orientation: a 500 x 374 image passes 5, 4 and a 374 x 500 image
  // passes 4, 5. A square image counts as not tall.
  const bool tall = ref->iWidth < ref->iHeight;
  ctx->pFeatures = HdrFeat_Detect(mem, ref, tall ? 4 : 5, tall ? 5 : 4, 5, 128,
                                  reinterpret_cast<float*>(ctx->pu8FeatBuf),
                                  reinterpret_cast<float*>(ctx->pu8FeatBuf + 512));
  if (!ctx->pFeatures) return HDRF_ERR_NOMEM;
  ctx->iFeatureCount = ctx->pFeatures->count;
  return HDRF_OK;
}

// Each frame is reduced and measured first, because roles can be chosen only once all ratios are
// known. Reference features come next, since the alignment of the other frames follows them. Any
// failing step returns at once and leaves its buffers in the context.
i32 HdrFront_PrepareFrames(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, i64 frameCount,
                           HdrProgressFn progress) {
  if (!ctx || !frames || frameCount < 1 || frameCount > 3) return HDRF_ERR_ARG;
  const u32 fmt = frames[0].uPixFmt;
  if (!IsPrepareFormat(fmt)) return HDRF_ERR_ARG;
  for (i64 i = 0; i < frameCount; ++i) {
    // Buffers and grid geometry are sized from the first frame alone, so a frame of another size
    // would not fit them.
    if (frames[i].uPixFmt != fmt || frames[i].iWidth != frames[0].iWidth || frames[i].iHeight != frames[0].iHeight ||
        !frames[i].pu8Plane[0])
      return HDRF_ERR_ARG;
  }
  ctx->iRefIdx = 0;
  ctx->iFrameCount = static_cast<i32>(frameCount);
  // Must be set before HdrFront_AllocBuffers, which reads it to decide on the Bayer work images.
  ctx->iBayerMode = IsBayer(fmt) ? 1 : 0;
  // Flags describe this shot only: a misaligned earlier shot must not be
  // reported again.
  for (int i = 0; i < 3; ++i) ctx->auAlignFlag[i] = 0;
  if (frameCount > 1) ctx->lDeferredStatus = 0;

  // The previous shot's NV21 copies are released before new ones are made.
  FreeConvCopies(ctx);
  i32 st;
  if (fmt == 0x501) {
    for (i64 i = 0; i < frameCount; ++i) {
      // If a later frame fails, the copies already made stay in astConv802 and are freed by the
      // next prepare or release.
      st = HdrImage_AllocPlanes(&ctx->astConv802[i], frames[i].iWidth, frames[i].iHeight, 0x802, 0);
      if (st != 0) return st;
      st = ImgPrim_Packed422ToSemiPlanar420(&frames[i], &ctx->astConv802[i]);
      if (st != 0) return st;
    }
    st = HdrFront_AllocBuffers(mem, ctx, &ctx->astConv802[0]);
    if (st != 0) return st;
    ctx->pSrcFrames = ctx->astConv802;
  } else {
    // Only the address is kept, so the caller's frame array must stay alive for as long as the
    // context uses pSrcFrames.
    ctx->pSrcFrames = frames;
    st = HdrFront_AllocBuffers(mem, ctx, &frames[0]);
    if (st != 0) return st;
  }
  if (!ctx->pu16Grid) return HDRF_ERR_NOMEM;

  for (i64 i = 0; i < frameCount; ++i) {
    const ImageFrame* src = fmt == 0x501 ? &ctx->astConv802[i] : &frames[i];
    st = HdrConvert_ToWorkFormat(src, ctx->apWorkFrame[i], nullptr, 8, &ctx->astBayerGains[i]);
    if (st != 0) return st;
    if (ctx->iBayerMode == 1) {
      st = HdrImage_ApplyIdentityLut(mem, ctx->apWorkFrame[i]);
      if (st != 0) return st;
    }
    const double ratio = HdrFront_MeasureExposure(ctx, ctx->apWorkFrame[i], ctx->apu32Hist[i], static_cast<i32>(i),
                                                  ctx->pu16Linear);
    ctx->adExpRatio[i] = ratio;
    // Fixed point with 10 fraction bits, rounded: a ratio of 1.5 gives 1536, and the largest
    // ratio, 32, gives 32768.
    ctx->aiExpGain[i] = static_cast<i32>(ratio * 1024.0 + 0.5);
    // The curve is built for a ratio of at least 1.0. A frame with ratio 0.8 gets the curve for
    // 1.0, while adExpRatio keeps 0.8 for the role choice.
    st = HdrFront_BuildFrameCurve(mem, ctx->apu16FrameCurve[i], ratio > 1.0 ? ratio : 1.0);
    if (st != 0) return st;
  }
  HdrFront_ChooseReference(ctx, ctx->adExpRatio, frameCount);
  const i32 R = ctx->iRefIdx;
  st = HdrImage_Copy(ctx->apWorkCopy[R], ctx->apWorkFrame[R]);
  if (st != 0) return st;
  st = HdrFront_AllocFeatureBuffers(mem, ctx, ctx->apWorkCopy[R]);
  if (st != 0) return st;
  if (frameCount == 1) return HDRF_OK;

  const i32 targets[2] = {ctx->iDarkIdx, ctx->iBrightIdx};
  for (int t = 0; t < 2; ++t) {
    const i32 k = targets[t];
    // With two frames the brightest is also the reference, so only the darkest is aligned; with
    // three, both targets are.
    if (k == ctx->iRefIdx) continue;
    // Both targets share pAlignWork, so it has to be refilled for each frame before its alignment
    // call.
    st = HdrImage_Copy(ctx->pAlignWork, ctx->apWorkFrame[k]);
    if (st != 0) return st;
    st = HdrFront_AlignFrame(mem, ctx, k, progress, nullptr);
    if (st != 0) return st;
    // Refreshes the histogram and grid plane from the work frame as it stands after alignment. The
    // returned ratio is dropped, so roles and gains stay as first measured.
    HdrFront_MeasureExposure(ctx, ctx->apWorkFrame[k], ctx->apu32Hist[k], k, ctx->pu16Linear);
  }
  // Only frames that were aligned carry a flag; the reference never does.
  for (int t = 0; t < 2; ++t) {
    const i32 k = targets[t];
    // The flag is recorded in the context and the call still returns HDRF_OK, so callers have to
    // read lDeferredStatus to learn of it.
    if (k != ctx->iRefIdx && ctx->auAlignFlag[k] == 1) ctx->lDeferredStatus = HDRF_DEFERRED_ALIGN;
  }
  return HDRF_OK;
}

}  // extern "C"
