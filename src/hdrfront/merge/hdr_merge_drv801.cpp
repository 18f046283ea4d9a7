// Band drivers of the 0x801/0x802 merge: the 8-bit merge of one row job, the
// 16-bit result pass through the 128-row rings, the band save, and the
// whole-rectangle forms.
#include <string.h>

#include "hdrfront/blend/hdr_blend.h"
#include "hdrfront/merge/hdr_merge.h"
#include "hdrfront/merge/hdr_merge_walk.h"
#include "hdrgain/hdr_gain_grid.h"
#include "hdrgain/hdr_gain_rows.h"
#include "hdrpipe/hdr_thread.h"
#include "platform/mmem.h"

namespace {

using vlfront::HdrRowJob;

// Planes reordered by role, built once per call by Order and handed to each row. The pointers are
// borrowed from the caller and the context. The position and slope tables have two entries because
// only A and B have them.
struct Frames {
  const u8* luma[3];    // A, B, reference
  const u8* chroma[3];
  const i32* posX[2];
  const i32* posY[2];
  const i32* slopeX[2];
  const i32* slopeY[2];
};

Frames Order(const HdrFrontContext* c, u8* const luma[3], u8* const chroma[3]) {
  Frames f{};
  const i32 idx[3] = {c->frameSlotA, c->frameSlotB, c->iRefIdx};
  for (i32 k = 0; k < 3; ++k) {
    const i32 i = idx[k];
    // An unusable slot yields null planes instead of an index outside the arrays. The frame count
    // plays no part here; FineWeights compares the slots with it on its own.
    const bool ok = i >= 0 && i < 3;
    f.luma[k] = ok ? luma[i] : nullptr;
    f.chroma[k] = ok ? chroma[i] : nullptr;
  }
  for (i32 k = 0; k < 2; ++k) {
    f.posX[k] = c->warpPosX[k];
    f.posY[k] = c->warpPosY[k];
    f.slopeX[k] = c->warpSlopeX[k];
    f.slopeY[k] = c->warpSlopeY[k];
  }
  return f;
}

// Buffers the worker choice and the kernels read besides those of
// HdrMerge_CheckSlot: the run lists, the segment list, the reference frame
// and, in the merge, the gain row and the output planes.
bool WorkBuffers(const HdrFrontContext* c, i32 s, const Frames& f) {
  // Only the reference planes (index 2) are demanded. A and B may be null at this point, and Guard
  // tests A's planes itself.
  return c->runsA[s] && c->runsB[s] && c->segBounds[s] && c->segStates[s] && f.luma[2] && f.chroma[2];
}

// Needed only when fineMapMode is set. The callers ask for pu16Linear instead when it is not.
bool FineBuffers(const HdrFrontContext* c, i32 s) {
  return c->refMappedRow[s] && c->refMapLut && c->fineWeightMapRef && c->fineWeightMapA && c->fineWeightMapB &&
         c->fineGrid0 && c->fineGrid1 && c->fineGrid2 && c->fineRow0[s] && c->fineRow1[s] && c->fineRow2[s] &&
         c->fineRowA0[s] && c->fineRowA1[s] && c->fineRowA2[s] && c->fineRowB0[s] && c->fineRowB1[s] &&
         c->fineRowB2[s];
}

// Colour guard of row y: frame A's rows moved by the alignment shift, run
// only when those rows lie inside frame A.
void Guard(HdrFrontContext* c, i32 s, const Frames& f, i32 y, i32 height, i32 lumaPitch, i32 chromaPitch) {
  const i32 sx = c->aiShift[0][0], sy = c->aiShift[0][1];
  // The chroma row halves y and the shift separately: y = 10 with sy = 3 gives luma row 7 and
  // chroma row 5 - 1 = 4, not 7 >> 1 = 3.
  const i32 ya = y - sy, ca = (y >> 1) - (sy >> 1);
  // An odd height has one more chroma row than its half, so 5 luma rows allow chroma rows 0 to 2.
  // Returning here leaves the correction rows as they were expanded.
  if (!f.luma[0] || !f.chroma[0] || ya < 0 || ya >= height || ca < 0 || ca >= (height + 1) / 2) return;
  const i32 len = c->iRowWidth;
  const u8* lumaA = f.luma[0] + (ptrdiff_t)ya * lumaPitch - sx;
  const u8* chromaA = f.chroma[0] + (ptrdiff_t)ca * chromaPitch - sx;
  const u8* refL = f.luma[2] + (ptrdiff_t)y * lumaPitch;
  const u8* refC = f.chroma[2] + (ptrdiff_t)(y >> 1) * chromaPitch;
  // corrRows[s] is one block of consecutive rows, each iRowWidth entries long. The guard is given
  // rows 1, 2 and 3 and not row 0, so a change of the row length has to be made here too.
  HdrGain_ColourGuard801(c, c->highlightRow[s], y, lumaA, refL, chromaA, refC, 0, 0, c->corrRows[s] + len,
                         c->corrRows[s] + 2 * len, c->corrRows[s] + 3 * len);
}

// Weight rows of the fine-map mode (even rows): the 8 x 8 maps enlarged.
void FineWeights(HdrFrontContext* c, i32 s, const HdrWorkRect* rect, i32 y, u32* zA, u32* zB) {
  const i32 x0 = rect->left, x1 = rect->left + rect->width;
  // Half a cell is added before the split into row and fraction: y = 12 gives map row 2 with
  // fraction 0, and y = 14 gives row 2 with fraction 2.
  const i32 gy = (y + 4) >> 3, fy = (y + 4) & 7;
  HdrGain_UpsampleRow16(c->weightRowRef[s], x0, x1, gy, fy, c->fineWeightMapRef, c->fineMapW, c->fineMapH,
                        c->fineMapPitch, 3);
  u32 n = 0;
  // A slot past the frame list has no weights to enlarge, so the other branch builds by hand what
  // the upsampler would have delivered: the row, its run list and the zero flag.
  if (c->frameSlotA < c->iFrameCount) {
    HdrGain_UpsampleRow16Runs(c->weightRowA[s], x0, x1, gy, fy, c->fineWeightMapA, c->fineMapW, c->fineMapH,
                              c->fineMapPitch, 3, zA, c->runsA[s], &n);
    c->runCountA[s] = (i32)n;
  } else {
    // Three entries past the right edge are cleared as well, so nothing from an earlier row stays
    // just behind the rectangle.
    for (i32 x = x0; x < x1 + 3; ++x) c->weightRowA[s][x] = 0;
    // One run covers the whole width. The list holds its two bounds, so the count is 2 and not 1.
    c->runsA[s][0] = (u32)x0;
    c->runsA[s][1] = (u32)x1;
    c->runCountA[s] = 2;
    *zA = 1;
  }
  if (c->frameSlotB < c->iFrameCount) {
    HdrGain_UpsampleRow16Runs(c->weightRowB[s], x0, x1, gy, fy, c->fineWeightMapB, c->fineMapW, c->fineMapH,
                              c->fineMapPitch, 3, zB, c->runsB[s], &n);
    c->runCountB[s] = (i32)n;
  } else {
    // Same stand-alone zero row for B; setting its flag lets MergeRow choose a kernel that does
    // without the frame.
    for (i32 x = x0; x < x1 + 3; ++x) c->weightRowB[s][x] = 0;
    c->runsB[s][0] = (u32)x0;
    c->runsB[s][1] = (u32)x1;
    c->runCountB[s] = 2;
    *zB = 1;
  }
}

// One 8-bit merge row with the buffers of slot s. Expansion follows the
// row's place in its job (`first` on the job's first row).
void MergeRow(HdrFrontContext* c, i32 s, const Frames& f, const HdrWorkRect* rect, i32 y, i32 height,
              i32 lumaPitch, i32 chromaPitch, i32 word, u16* gain, i32 gainSpan, bool first, bool wholeRect,
              u32* zA, u32* zB) {
  HdrMergeRowGeom g;
  HdrMerge_RowGeom(c, rect, y, lumaPitch, chromaPitch, &g);
  // The mode decides which buffers get filled below: the coarse mode expands 32-pixel grids, the
  // fine mode works from the 8-pixel maps. WorkBuffers and FineBuffers must have been checked for
  // the same mode.
  const bool fine = c->fineMapMode != 0;
  if (!fine) {
    // The whole-rectangle merge expands on even rows, the job merge every
    // fourth row; the highlight and correction rows are expanded whether or
    // not the colour guard runs, so no row of an earlier pass is read.
    const bool expand = wholeRect ? (y & 1) == 0 : (y & 3) == 0;
    // The first row of a job always expands, because the slot's buffers may still hold another
    // job's rows. A job starting at row 130 expands there and then at 132, 136 and so on.
    if (expand || first) {
      // zA and zB are renewed only here in this mode. The caller keeps them between rows, so the
      // rows in between go on using the flags that match the weight rows still in the buffers.
      HdrMerge_ExpandWeights32(c, s, rect, &g, zA, zB);
      // The job form leaves out HDRM_CORR1 because the next expansion below makes it on each row
      // anyway.
      HdrMerge_ExpandCorr32(c, s, rect, &g,
                            wholeRect ? (HDRM_HIGHLIGHT | HDRM_CORR0 | HDRM_CORR1 | HDRM_CORR2 | HDRM_CORR3)
                                      : (HDRM_HIGHLIGHT | HDRM_CORR0 | HDRM_CORR2 | HDRM_CORR3));
    }
    if (wholeRect) {
      // The whole-rectangle form runs the guard only on rows that have just been expanded. On the
      // rows between, it would attenuate the same chroma offsets a second time.
      if ((expand || first) && c->guardEnabled) Guard(c, s, f, y, height, lumaPitch, chromaPitch);
    } else {
      // The guard scales the chroma offsets in place: they are made afresh
      // on every row it runs on, so each row is attenuated once.
      HdrMerge_ExpandCorr32(c, s, rect, &g, c->guardEnabled ? (HDRM_CORR1 | HDRM_CORR2 | HDRM_CORR3) : HDRM_CORR1);
      if (c->guardEnabled) Guard(c, s, f, y, height, lumaPitch, chromaPitch);
    }
  } else {
    const u8* ref = f.luma[2] + g.lumaOff;
    // Mapped on each row, unlike the weights, because it depends on the reference samples of this
    // very row.
    for (i32 i = 0; i < rect->width; ++i) c->refMappedRow[s][i] = c->refMapLut[ref[i]];
    // Odd rows reuse the weights, runs and flags of the even row above, except on a job's first
    // row, where there is nothing to reuse.
    if ((y & 1) == 0 || first) {
      FineWeights(c, s, rect, y, zA, zB);
      HdrMerge_ExpandCorr32(c, s, rect, &g, HDRM_HIGHLIGHT);
    }
    const i32 gy = (y + 4) >> 3, fy = (y + 4) & 7;
    // The gain grids carry a border, so their stride and row count are the map size plus 2. The
    // weight maps in FineWeights use the plain map size with a pitch of their own.
    const i32 st = c->fineMapW + 2, rows = c->fineMapH + 2;
    HdrGain_InterpGridRow(c->fineRow0[s], 0, rect->left + rect->width, gy, c->fineGrid0, st, rows, fy);
    // Rows 1 and 2 are renewed every fourth row only, while row 0 is interpolated on each row.
    if ((y & 3) == 0 || first) {
      HdrGain_InterpGridRow(c->fineRow1[s], 0, rect->left + rect->width, gy, c->fineGrid1, st, rows, fy);
      HdrGain_InterpGridRow(c->fineRow2[s], 0, rect->left + rect->width, gy, c->fineGrid2, st, rows, fy);
      const size_t n = (size_t)(rect->left + rect->width) * sizeof(i16);
      // Only the reference takes rows 1 and 2 from grids. Those of A and B are zeroed up to the
      // rectangle's right edge, since the slot's buffers are reused and could hold older values.
      memset(c->fineRowA1[s], 0, n);
      memset(c->fineRowA2[s], 0, n);
      memset(c->fineRowB1[s], 0, n);
      memset(c->fineRowB2[s], 0, n);
    }
  }
  // This call and the one after it work on the same gain buffer, and both have to come before the
  // kernel that reads it.
  HdrCurve_Nop(0, y, rect->width, lumaPitch, gain, nullptr, HdrMerge_GainGridRow(c, y, height), c->gainGridLut,
               c->expShift, 8);
  HdrMerge_FillGainRow(c, gain, gainSpan, rect, y, height, first ? 1 : 0);

  const i32 r = y - rect->top;
  u8* outL = c->outLuma + (ptrdiff_t)r * lumaPitch;
  // Two luma rows share one chroma row: r = 6 and r = 7 both address chroma row 3.
  u8* outC = c->outChroma + (ptrdiff_t)(r >> 1) * chromaPitch;
  const u16* tone = fine ? c->fineToneLut : c->toneLut;
  // The flags choose the cheapest kernel that fits. With both weight rows zero only the reference
  // counts, so this kernel is given neither weight rows nor warp tables.
  if (*zA && *zB) {
    HdrGain_MergeRow1_801(c, y, rect, lumaPitch, c->refMappedRow[s], f.luma, f.chroma, tone, c->expShift, g.lumaOff,
                          g.chromaOff, c->corrRows[s], c->highlightRow[s], 21, gain, c->lumaOutTable, word,
                          c->chromaOutTable, outL, outC, c->fineRow0[s], c->fineRow1[s], c->fineRow2[s]);
  } else if (*zA || *zB) {
    // Exactly one of A and B has weight here. The argument before the slot is 1 when B is the
    // empty one, so zA = 0 and zB = 1 passes 1 and A is the frame to blend.
    HdrGain_MergeRow2_801(c, y, rect, g.gyW, g.fyW, c->warpGridStride, f.posX, f.posY, f.slopeX, f.slopeY, lumaPitch,
                          c->refMappedRow[s], f.luma, f.chroma, tone, c->expShift, g.lumaOff, g.chromaOff, g.gy32,
                          g.stride32, g.fy32, c->warpRow[s], c->corrRows[s], c->weightRowRef[s], c->weightRowA[s],
                          c->weightRowB[s], c->highlightRow[s], *zB ? 1 : 0, s, 21, gain, c->lumaOutTable, word,
                          c->chromaOutTable, outL, outC);
  } else {
    HdrGain_MergeRow3_801(c, y, rect, g.gyW, g.fyW, c->warpGridStride, f.posX, f.posY, f.slopeX, f.slopeY, lumaPitch,
                          c->refMappedRow[s], f.luma, f.chroma, tone, c->expShift, g.lumaOff, g.chromaOff, g.gy32,
                          g.stride32, g.fy32, c->warpRow[s], c->corrRows[s], c->weightRowRef[s], c->weightRowA[s],
                          c->weightRowB[s], c->highlightRow[s], s, 21, gain, c->lumaOutTable, word,
                          c->chromaOutTable, outL, outC);
  }
}

// Where finished 16-bit rows go: into one pair of planes, straight into the even and odd planes,
// or into a 128-row ring that passes them on to those planes 128 rows later.
enum Placement { kUnsplit, kDirect, kRing };

Placement PlacementOf(const HdrFrontContext* c, const HdrWorkRect* rect) {
  // The odd luma plane doubles as the switch: without it there is no split by parity at all.
  if (!c->resultLumaOdd) return kUnsplit;
  // The split scheme needs 128 rows in job 0 and 256 in job 1, split on an
  // even row: other rectangles and splits write the parity planes directly
  // (the band save would otherwise copy rows above the rectangle or
  // overwrite finished rows with unfilled first-block rows).
  const i32 split = c->iBandRowLimit;
  // The second part needs 256 rows because its first 128 go to the first-block buffer and its last
  // 128 stay in the ring, and the two must not overlap. A height of 440 with a split of 200 leaves
  // 240 rows, so it writes directly.
  if (rect->height < HDRM_SPLIT_MIN_ROWS || split < HDRM_RING_ROWS || (split & 1) != 0 ||
      rect->height - split < 2 * HDRM_RING_ROWS)
    return kDirect;
  return kRing;
}

// Each placement needs the buffers of the one before it and some more. The odd luma plane is not
// tested, because a placement other than kUnsplit is chosen only when it is set.
bool ResultBuffers(const HdrFrontContext* c, i32 s, Placement p, bool firstBlock) {
  if (!c->resultLumaEven || !c->resultChromaEven) return false;
  if (p == kUnsplit) return true;
  if (!c->resultChromaOdd) return false;
  if (p == kDirect) return true;
  if (!c->ringLuma[s] || !c->ringChroma[s]) return false;
  // Only a job that parks its first 128 rows needs the first-block planes.
  return !firstBlock || (c->firstBlockLuma && c->firstBlockChroma);
}

// Chosen by the absolute row, so y and y - 128 always land in the same plane.
u16* LumaPlane(const HdrFrontContext* c, i32 y) { return (y & 1) ? c->resultLumaOdd : c->resultLumaEven; }
// Parity here is that of the chroma row: luma rows 4 and 5 belong to chroma row 2 and the even
// plane, 6 and 7 to chroma row 3 and the odd plane.
u16* ChromaPlane(const HdrFrontContext* c, i32 y) { return (y & 3) < 2 ? c->resultChromaEven : c->resultChromaOdd; }

// One 16-bit row with slot s; the output rows are chosen by the caller.
void ApplyRow(HdrFrontContext* c, i32 s, const Frames& f, const HdrWorkRect* rect, i32 y, i32 height, i32 lumaPitch,
              i32 chromaPitch, bool first, u16* outL, u16* outC, u32* zA, u32* zB) {
  HdrMergeRowGeom g;
  HdrMerge_RowGeom(c, rect, y, lumaPitch, chromaPitch, &g);
  // An odd row keeps the weights and flags of the row above it; the first row has none to keep and
  // expands whatever its parity.
  if ((y & 1) == 0 || first) HdrMerge_ExpandWeights32(c, s, rect, &g, zA, zB);
  // Highlight and correction rows on every row, guard on or off.
  HdrMerge_ExpandCorr32(c, s, rect, &g, HDRM_HIGHLIGHT | HDRM_CORR0 | HDRM_CORR1 | HDRM_CORR2 | HDRM_CORR3);
  // The guard may run on each row because the correction rows it scales in place have just been
  // made afresh.
  if (c->guardEnabled) Guard(c, s, f, y, height, lumaPitch, chromaPitch);
  // Same choice as in MergeRow: both flags set means reference only, one set means a single
  // blended frame, none means both.
  if (*zA && *zB) {
    HdrGain_ApplyRow1_801(c, y, rect, f.luma, f.chroma, c->toneLut, c->expShift, g.lumaOff, g.chromaOff,
                          c->corrRows[s], c->highlightRow[s], outL, outC);
  } else if (*zA || *zB) {
    HdrGain_ApplyRow2_801(c, y, rect, g.gyW, g.fyW, c->warpGridStride, f.posX, f.posY, f.slopeX, f.slopeY, lumaPitch,
                          f.luma, f.chroma, c->toneLut, c->expShift, g.lumaOff, g.chromaOff, c->warpRow[s],
                          c->corrRows[s], c->weightRowRef[s], c->weightRowA[s], c->weightRowB[s], c->highlightRow[s],
                          *zB ? 1 : 0, s, outL, outC);
  } else {
    HdrGain_ApplyRow3_801(c, y, rect, g.gyW, g.fyW, c->warpGridStride, f.posX, f.posY, f.slopeX, f.slopeY, lumaPitch,
                          f.luma, f.chroma, c->toneLut, c->expShift, g.lumaOff, g.chromaOff, c->warpRow[s],
                          c->corrRows[s], c->weightRowRef[s], c->weightRowA[s], c->weightRowB[s], c->highlightRow[s], s,
                          outL, outC);
  }
}

// Copies ring or first-block row r (absolute row y) into the parity planes.
void PlaceLuma(const HdrFrontContext* c, i32 y, i32 r, const u16* src, i32 lumaPitch) {
  // The pitch counts 16-bit samples, hence the factor 2 for bytes. With an even top, rows 10 and
  // 11 both go to plane row 5, one in each plane.
  memcpy(LumaPlane(c, y) + (ptrdiff_t)(r >> 1) * lumaPitch, src, (size_t)lumaPitch * 2);
}
void PlaceChroma(const HdrFrontContext* c, i32 y, i32 r, const u16* src, i32 chromaPitch) {
  // Four luma rows span one row of each chroma plane: r = 12 to 15 all map to plane row 3.
  memcpy(ChromaPlane(c, y) + (ptrdiff_t)(r >> 2) * chromaPitch, src, (size_t)chromaPitch * 2);
}

}  // namespace

extern "C" {

i32 HdrGain_Merge801(const HdrRowJob* job, HdrFrontContext* ctx, u8* const luma[3], i32 width, i32 height,
                     i32 lumaPitch, u8* const chroma[3], i32 chromaPitch, const HdrWorkRect* rect,
                     const u32 gains[3], const i32* alignShift, HdrProgressFn callback, void* user, i32 c21,
                     i32 word) {
  (void)width;
  (void)gains;
  (void)alignShift;
  (void)c21;
  const i32 s = (i32)job->index;
  if (HdrMerge_CheckSlot(ctx, s) != HDRF_OK) return HDRF_ERR_NOMEM;
  const Frames f = Order(ctx, luma, chroma);
  if (!WorkBuffers(ctx, s, f) || !ctx->gainRow[s] || !ctx->outLuma || !ctx->outChroma || !ctx->lumaOutTable ||
      !ctx->chromaOutTable || (!ctx->fineMapMode && !ctx->pu16Linear) || (ctx->fineMapMode && !FineBuffers(ctx, s)))
    return HDRF_ERR_NOMEM;
  // Leaving on an empty job also keeps the progress division below from dividing by zero.
  if (job->firstRow >= job->endRow) return HDRF_OK;
  // These start values are never used for a choice: the first row expands the weights and sets
  // both flags before a kernel is picked.
  u32 zA = 1, zB = 1;
  const i32 span = ctx->iRowWidth + HDRM_ROW_SPARE;
  for (i32 y = job->firstRow; y < job->endRow; ++y) {
    if (callback && job->index == 0 && (y & 31) == 0) {
      // Only job 0 reports, measured on its own rows: for rows 0 to 300, y = 96 adds 75 * 96 / 300
      // = 24.
      const i32 p = (i32)ctx->uProgress + (75 * (y - job->firstRow)) / (job->endRow - job->firstRow);
      if (callback((u32)p, 0, user) == HDRF_STOPPED) return HDRF_STOPPED;
    }
    MergeRow(ctx, s, f, rect, y, height, lumaPitch, chromaPitch, word, ctx->gainRow[s], span, y == job->firstRow,
             false, &zA, &zB);
  }
  return HDRF_OK;
}

i32 HdrGain_Apply801(const HdrRowJob* job, HdrFrontContext* ctx, u8* const luma[3], i32 frameCount, i32 width,
                     i32 height, i32 lumaPitch, u8* const chroma[3], i32 chromaPitch, const HdrWorkRect* rect,
                     const u32 gains[3], const i32* alignShift, HdrProgressFn callback, void* user) {
  (void)frameCount;
  (void)width;
  (void)gains;
  (void)alignShift;
  const i32 s = (i32)job->index;
  if (HdrMerge_CheckSlot(ctx, s) != HDRF_OK || !ctx->toneLut) return HDRF_ERR_NOMEM;
  const Frames f = Order(ctx, luma, chroma);
  const Placement pl = PlacementOf(ctx, rect);
  // Jobs from index 1 on also need the first-block planes when the ring is used.
  if (!WorkBuffers(ctx, s, f) || !ctx->pu16Linear || !ResultBuffers(ctx, s, pl, job->index >= 1))
    return HDRF_ERR_NOMEM;
  if (job->firstRow >= job->endRow) return HDRF_OK;
  u32 zA = 1, zB = 1;
  const i32 off = job->offset;
  const i32 split = ctx->iBandRowLimit;
  for (i32 y = job->firstRow; y < job->endRow; ++y) {
    const i32 r = y - rect->top;
    if (callback && (y & 31) == 0) {
      // y is absolute and the split is the divisor: a split of 256 at y = 128 adds 25. The split
      // may be 0 outside the ring placement, hence the test.
      const i32 p = (i32)ctx->uProgress + (split != 0 ? (50 * y) / split : 0);
      if (callback((u32)p, 0, user) == HDRF_STOPPED) return HDRF_STOPPED;
    }
    u16 *outL, *outC;
    if (pl == kUnsplit) {
      outL = ctx->resultLumaEven + (ptrdiff_t)r * lumaPitch;
      outC = ctx->resultChromaEven + (ptrdiff_t)(r >> 1) * lumaPitch;
    } else if (pl == kDirect) {
      outL = LumaPlane(ctx, y) + (ptrdiff_t)(r >> 1) * lumaPitch;
      outC = ChromaPlane(ctx, y) + (ptrdiff_t)(r >> 2) * chromaPitch;
    } else {
      u16* ringL = ctx->ringLuma[s];
      u16* ringC = ctx->ringChroma[s];
      // The ring index wraps every 128 rows, so r = 130 writes over the row that held r = 2. That
      // older row has to be moved out before ApplyRow runs.
      outL = ringL + (ptrdiff_t)(r & 127) * lumaPitch;
      // Chroma of even rows goes to the extra row 64, which is never copied out, so only the odd
      // row's chroma is kept. The ring therefore needs 65 chroma rows, 0 to 63 plus this one.
      outC = ringC + (ptrdiff_t)((y & 1) ? ((r & 127) >> 1) : 64) * chromaPitch;
      // Move out the row r - 128 that the ring rows still hold.
      if (r > off + 127 && (job->index < 1 || r > off + 255)) {
        // Passing y instead of y - 128 is fine, since the plane choice depends only on the lowest
        // two bits. Job 0 starts moving rows at r = off + 128, later jobs at off + 256.
        PlaceLuma(ctx, y, r - 128, outL, lumaPitch);
        if ((y & 3) == 1 || (y & 3) == 3)
          PlaceChroma(ctx, y, r - 128, ringC + (ptrdiff_t)((r & 127) >> 1) * chromaPitch, chromaPitch);
      } else if (job->index >= 1 && r > off + 127 && r <= off + 255) {
        // The first 128 rows of a later job are parked here, to be placed by
        // HdrGain_SaveBandRows801. With off = 256, r = 390 finds row 262 in the ring and stores it
        // as block row 6. The save reads the block from the split row on, so that job's offset
        // must equal the split.
        memcpy(ctx->firstBlockLuma + (ptrdiff_t)(r - off - 128) * lumaPitch, outL, (size_t)lumaPitch * 2);
        // With an even top, the chroma ring row is saved on the even row because the next odd row
        // overwrites it.
        if ((y & 1) == 0)
          memcpy(ctx->firstBlockChroma + (ptrdiff_t)((r - off - 128) >> 1) * chromaPitch,
                 ringC + (ptrdiff_t)((r & 127) >> 1) * chromaPitch, (size_t)chromaPitch * 2);
      }
    }
    ApplyRow(ctx, s, f, rect, y, height, lumaPitch, chromaPitch, y == job->firstRow, outL, outC, &zA, &zB);
  }
  return HDRF_OK;
}

i32 HdrGain_SaveBandRows801(const HdrRowJob* job, HdrFrontContext* ctx, u8* const luma[3], i32 frameCount,
                            i32 width, i32 height, i32 lumaPitch, u8* const chroma[3], i32 chromaPitch,
                            const HdrWorkRect* rect, const u32 gains[3], const i32* alignShift,
                            HdrProgressFn callback, void* user) {
  (void)job;
  (void)luma;
  (void)frameCount;
  (void)width;
  (void)height;
  (void)chroma;
  (void)gains;
  (void)alignShift;
  // Progress in the context moves on only when there is a callback to report it to.
  if (callback) {
    ctx->uProgress += 5;
    if (callback(ctx->uProgress, 0, user) == HDRF_STOPPED) return HDRF_STOPPED;
  }
  // In the other placements the rows are already in the result planes, so nothing is left to move.
  if (PlacementOf(ctx, rect) != kRing) return HDRF_OK;
  // Both slots are checked whatever the job argument says, because one call empties both rings. It
  // must run after both row jobs have ended.
  if (!ResultBuffers(ctx, 0, kRing, false) || !ResultBuffers(ctx, 1, kRing, true)) return HDRF_ERR_NOMEM;
  const i32 top = rect->top, split = ctx->iBandRowLimit;
  auto fromRing = [&](i32 slot, i32 y0) {
    for (i32 y = y0; y < y0 + 128; ++y) {
      const i32 r = y - top;
      PlaceLuma(ctx, y, r, ctx->ringLuma[slot] + (ptrdiff_t)(r & 127) * lumaPitch, lumaPitch);
      // Only odd rows left their chroma in the ring, so only they copy it.
      if (y & 1) PlaceChroma(ctx, y, r, ctx->ringChroma[slot] + (ptrdiff_t)((r & 127) >> 1) * chromaPitch, chromaPitch);
    }
  };
  // The three moves cover separate rows. With a split of 256 and a height of 512, job 0's ring
  // gives rows 128 to 255, job 1's ring 384 to 511, and the first block 256 to 383.
  fromRing(0, top + split - 128);
  fromRing(1, top + rect->height - 128);
  for (i32 y = top + split; y < top + split + 128; ++y) {
    const i32 r = y - top;
    // The block starts at the split row, so it is indexed by r - split rather than by the ring
    // position.
    PlaceLuma(ctx, y, r, ctx->firstBlockLuma + (ptrdiff_t)(r - split) * lumaPitch, lumaPitch);
    if (y & 1)
      PlaceChroma(ctx, y, r, ctx->firstBlockChroma + (ptrdiff_t)((r - split) >> 1) * chromaPitch, chromaPitch);
  }
  return HDRF_OK;
}

i32 HdrGain_ApplyWhole801(const HdrRowJob* job, HdrFrontContext* ctx, u8* const luma[3], i32 frameCount, i32 width,
                          i32 height, i32 lumaPitch, u8* const chroma[3], i32 chromaPitch, const HdrWorkRect* rect,
                          const u32 gains[3], const i32* alignShift, HdrProgressFn callback, void* user) {
  (void)job;
  (void)frameCount;
  (void)width;
  (void)gains;
  (void)alignShift;
  // The job is ignored and the buffers of slot 0 are used, so this form must not run beside a job
  // 0 on the same context.
  const i32 s = 0;
  if (HdrMerge_CheckSlot(ctx, s) != HDRF_OK || !ctx->toneLut) return HDRF_ERR_NOMEM;
  const Frames f = Order(ctx, luma, chroma);
  // No first block here: rows leave the ring 128 rows later whatever the
  // height, so the split planes need no lower limit.
  const Placement pl = ctx->resultLumaOdd ? kRing : kUnsplit;
  // No first-block planes are asked for, since this form moves all rows straight from the ring.
  if (!WorkBuffers(ctx, s, f) || !ctx->pu16Linear || !ResultBuffers(ctx, s, pl, false)) return HDRF_ERR_NOMEM;
  const i32 top = rect->top, h = rect->height;
  u32 zA = 1, zB = 1;
  for (i32 y = top; y < top + h; ++y) {
    const i32 r = y - top;
    if (callback && (y & 31) == 0) {
      const i32 p = (i32)ctx->uProgress + (h != 0 ? (50 * y) / h : 0);
      if (callback((u32)p, 0, user) == HDRF_STOPPED) return HDRF_STOPPED;
    }
    u16 *outL, *outC;
    if (pl == kUnsplit) {
      outL = ctx->resultLumaEven + (ptrdiff_t)r * lumaPitch;
      outC = ctx->resultChromaEven + (ptrdiff_t)(r >> 1) * lumaPitch;
    } else {
      u16* ringC = ctx->ringChroma[s];
      outL = ctx->ringLuma[s] + (ptrdiff_t)(r & 127) * lumaPitch;
      outC = ringC + (ptrdiff_t)((y & 1) ? ((r & 127) >> 1) : 64) * chromaPitch;
      // From the 129th row on, each row first moves out the one written 128 rows earlier and then
      // takes its place in the ring.
      if (r > 127) {
        PlaceLuma(ctx, y, r - 128, outL, lumaPitch);
        if (y & 1) PlaceChroma(ctx, y, r - 128, ringC + (ptrdiff_t)((r & 127) >> 1) * chromaPitch, chromaPitch);
      }
    }
    ApplyRow(ctx, s, f, rect, y, height, lumaPitch, chromaPitch, y == top, outL, outC, &zA, &zB);
  }
  if (pl == kRing) {
    // The rows still in the ring: the last 128, or every row of a lower
    // rectangle (never a row above it).
    const i32 from = h > 128 ? top + h - 128 : top;
    // A height of 300 moves rows 172 to 299 here, a height of 100 all its rows, 0 to 99.
    for (i32 y = from; y < top + h; ++y) {
      const i32 r = y - top;
      PlaceLuma(ctx, y, r, ctx->ringLuma[s] + (ptrdiff_t)(r & 127) * lumaPitch, lumaPitch);
      if (y & 1)
        PlaceChroma(ctx, y, r, ctx->ringChroma[s] + (ptrdiff_t)((r & 127) >> 1) * chromaPitch, chromaPitch);
    }
  }
  return HDRF_OK;
}

i32 HdrGain_MergeWhole801(MemHandle mem, HdrFrontContext* ctx, u8* const luma[3], i32 frameCount, i32 width,
                          i32 height, i32 lumaPitch, u8* const chroma[3], i32 chromaPitch, const HdrWorkRect* rect,
                          const u32 gains[3], const i32* alignShift, HdrProgressFn callback, void* user, i32 c21,
                          i32 word) {
  (void)frameCount;
  (void)width;
  (void)gains;
  (void)alignShift;
  (void)c21;
  const i32 s = 0;
  if (HdrMerge_CheckSlot(ctx, s) != HDRF_OK) return HDRF_ERR_NOMEM;
  const Frames f = Order(ctx, luma, chroma);
  if (!WorkBuffers(ctx, s, f) || !ctx->outLuma || !ctx->outChroma || !ctx->lumaOutTable || !ctx->chromaOutTable ||
      (!ctx->fineMapMode && !ctx->pu16Linear) || (ctx->fineMapMode && !FineBuffers(ctx, s)))
    return HDRF_ERR_NOMEM;
  const i32 span = ctx->iRowWidth;
  // This form uses a gain buffer of its own and not the slot's, so ctx->gainRow is not among the
  // buffers checked above. It is allocated after those checks, which lets them return directly.
  u16* gain = static_cast<u16*>(MMemAlloc(mem, ((size_t)3 * span + 8) * sizeof(u16)));
  if (!gain) return HDRF_ERR_NOMEM;
  const i32 top = rect->top, h = rect->height;
  u32 zA = 1, zB = 1;
  i32 status = HDRF_OK;
  for (i32 y = top; y < top + h; ++y) {
    if (callback && (y & 31) == 0) {
      const i32 p = (i32)ctx->uProgress + (h != 0 ? (25 * y) / h : 0);
      if (callback((u32)p, 0, user) == HDRF_STOPPED) {
        // Leaves the loop instead of returning, so that the gain buffer is still freed.
        status = HDRF_STOPPED;
        break;
      }
    }
    MergeRow(ctx, s, f, rect, y, height, lumaPitch, chromaPitch, word, gain, span, y == top, true, &zA, &zB);
  }
  MMemFree(mem, gain);
  return status;
}

i32 HdrMerge_Run16Bit801(HdrFrontContext* ctx, u8* const luma[3], i32 frameCount, i32 width, i32 height,
                         i32 lumaPitch, u8* const chroma[3], i32 chromaPitch, const HdrWorkRect* rect,
                         HdrProgressFn callback, void* user) {
  // The lambdas capture the parameters by reference, so HdrMerge_Run16Bit has to be done with them
  // before this function returns.
  return HdrMerge_Run16Bit(
      ctx, rect, luma && chroma, callback, user,
      [&](const HdrRowJob* j, HdrProgressFn cb, void* u) {
        // Gains and alignment shift can be null because HdrGain_Apply801 ignores both; the shift
        // the guard uses comes from the context.
        return HdrGain_Apply801(j, ctx, luma, frameCount, width, height, lumaPitch, chroma, chromaPitch, rect, nullptr,
                                nullptr, cb, u);
      },
      [&](const HdrRowJob* j) {
        // The row jobs report through the callback the runner hands them, while the save uses the
        // caller's own.
        return HdrGain_SaveBandRows801(j, ctx, luma, frameCount, width, height, lumaPitch, chroma, chromaPitch, rect,
                                       nullptr, nullptr, callback, user);
      });
}

}  // extern "C"
