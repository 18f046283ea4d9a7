/*
 * Blends up to three Bayer frames sample by sample and writes the result over the reference frame.
 * The whole-frame form first enlarges the coarse weight and gain grids into six full planes and
 * divides by the weight sum through a table. The row-job form enlarges one row at a time into six
 * row buffers and hands them to the row kernel, which only shifts. Both name frames by role (0
 * reference, 1 A, 2 B) and turn the role into a slot of the frame list. The reference must be
 * present, while A and B may be absent.
 */
#include "hdrfront/merge/hdr_merge_bayer.h"

#include <stdio.h>
#include <string.h>

#include "hdrgain/hdr_gain_rows.h"
#include "platform/mmem.h"

namespace {

constexpr i32 kNormLast = 768;  // three weights of at most 256 each

// The clamp runs on the 64-bit value before narrowing, so a result below zero becomes 0 instead of
// wrapping in the callers' u16 cast.
inline i32 Clamp10(i64 v) { return v < 0 ? 0 : (v > HDRM_BAYER_MAX ? HDRM_BAYER_MAX : static_cast<i32>(v)); }

// Slot index usable for a frame list of `count` frames, else -1.
inline i32 PresentSlot(i32 slot, i32 count) {
  // Capped at three because slots also index three-element arrays: with two frames slot 2 gives
  // -1, and with five frames slot 4 does too.
  const i32 n = count < 3 ? count : 3;
  return slot >= 0 && slot < n ? slot : -1;
}

const i16* WeightGrid(const HdrFrontContext* c, int k) {
  return k == 0 ? c->bayerWeightGridRef : (k == 1 ? c->bayerWeightGridA : c->bayerWeightGridB);
}
const i16* GainGrid(const HdrFrontContext* c, int k) {
  return k == 0 ? c->fineGrid0 : (k == 1 ? c->fineGridA0 : c->fineGridB0);
}
i32 FrameSlot(const HdrFrontContext* c, int k) {
  return k == 0 ? c->iRefIdx : (k == 1 ? c->frameSlotA : c->frameSlotB);
}

// The 8-pixel grids are bordered: their stride is the cell count plus 2.
inline i32 FineStride(const HdrFrontContext* c) { return c->fineMapW + 2; }

// Grids too small for the upsampler (no cell) leave rows unwritten.
bool GridsUsable(const HdrFrontContext* c, i32 minGridW, i32 minGridH) {
  // The minimum depends on where the caller starts reading. The whole-frame form skips the first
  // weight row and column and asks for 3 x 2, which leaves two columns and one row; the row form
  // reads from the start and asks for 2 x 1.
  return c->bayerGridW >= minGridW && c->bayerGridH >= minGridH && c->fineMapW >= 2 && c->fineMapH >= 1;
}

// Frees only the first n pointers, so after a failed allocation the index of the failure is the
// right n.
void FreeAll(MemHandle mem, void* const* p, int n) {
  for (int i = 0; i < n; ++i) MMemFree(mem, p[i]);
}

}  // namespace

extern "C" {

i32 HdrGain_MergeBayerRow(const HdrFrontContext* ctx, const u16* gainRow, u16* out, i32 n, const i16* w0,
                          const i16* w1, const i16* w2, const i16* a0, const i16* a1, const i16* a2,
                          const u16* const frameRows[3]) {
  if (!ctx || !out || n <= 0) return 0;
  const i64 b = ctx->blackLevel;
  const i16* w[3] = {w0, w1, w2};
  const i16* a[3] = {a0, a1, a2};
  const u16* f[3] = {nullptr, nullptr, nullptr};
  for (int k = 0; k < 3; ++k) {
    // The frame count is not consulted here, only the slot range; the caller marks an absent frame
    // with a null row.
    const i32 s = PresentSlot(FrameSlot(ctx, k), 3);
    f[k] = (s >= 0 && frameRows && w[k] && a[k]) ? frameRows[s] : nullptr;
  }
  for (i32 x = 0; x < n; ++x) {
    i64 S = 0;
    // All frames are read at x before out[x] is stored, which is what lets out be the reference's
    // own row. The sum is not divided by the total weight: a single frame at weight 256 and gain
    // 128 is scaled by 32768, which the shift by 15 takes back out.
    for (int k = 0; k < 3; ++k)
      if (f[k]) S += (static_cast<i64>(w[k][x]) * a[k][x]) * (static_cast<i64>(f[k][x]) - b);
    // The weights (1/256) times the gains (1/128) make 2^15 for one.
    i64 t = S >> 15;
    // Gains at or below 1024 leave t as it is. For t = 100 and a gain of 1536 this gives (153600 +
    // 512) >> 10 = 150.
    if (gainRow && gainRow[x] > HDRM_BAYER_GAIN_ONE) t = (t * gainRow[x] + 512) >> 10;
    out[x] = static_cast<u16>(Clamp10(t + b));
  }
  return 0;
}

i32 HdrGain_ApplyBayer16(MemHandle mem, HdrFrontContext* ctx) {
  if (!ctx) return HDRF_ERR_ARG;
  const ImageFrame* frames = ctx->pSrcFrames;
  if (!frames || ctx->iFrameCount < 1) return HDRF_ERR_NOMEM;
  const i32 width = frames[0].iWidth, height = frames[0].iHeight, pitch = frames[0].iPitch[0];
  // The pitch is in bytes and a sample takes two. Frame 0's size and pitch are applied to the
  // other frames as well.
  if (width <= 0 || height <= 0 || pitch < 2 * width) return HDRF_ERR_NOMEM;
  u16* rows[3] = {nullptr, nullptr, nullptr};
  for (int k = 0; k < 3; ++k) {
    const i32 s = PresentSlot(FrameSlot(ctx, k), ctx->iFrameCount);
    if (s < 0) continue;
    rows[k] = reinterpret_cast<u16*>(frames[s].pu8Plane[0]);
    // Only a slot outside the list counts as absent; a listed frame that lacks its plane or a grid
    // fails the call.
    if (!rows[k] || !WeightGrid(ctx, k) || !GainGrid(ctx, k)) return HDRF_ERR_NOMEM;
  }
  if (!rows[0] || !ctx->bayerWeightNorm || !GridsUsable(ctx, 3, 2)) return HDRF_ERR_NOMEM;

  const size_t plane = static_cast<size_t>(width) * height;
  void* buf[6] = {};
  for (int i = 0; i < 6; ++i) {
    buf[i] = MMemAlloc(mem, plane * sizeof(i16));
    if (!buf[i]) {
      FreeAll(mem, buf, i);
      return HDRF_ERR_NOMEM;
    }
    // An absent frame's weights keep this zero, so it adds nothing to the weight sum that selects
    // the normaliser.
    memset(buf[i], 0, plane * sizeof(i16));
  }
  i16* W[3] = {static_cast<i16*>(buf[0]), static_cast<i16*>(buf[1]), static_cast<i16*>(buf[2])};
  i16* A[3] = {static_cast<i16*>(buf[3]), static_cast<i16*>(buf[4]), static_cast<i16*>(buf[5])};

  // Valid rectangle (top, left, bottom, right), kept inside the frame.
  auto lim = [](i32 v, i32 hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
  // Limiting each edge on its own can still leave top >= bottom or left >= right; the row loop
  // treats both as an empty rectangle.
  const i32 top = lim(ctx->bayerValidRect[0], height), left = lim(ctx->bayerValidRect[1], width);
  const i32 bottom = lim(ctx->bayerValidRect[2], height), right = lim(ctx->bayerValidRect[3], width);
  const HdrRowRange range = {left, top, right, bottom};
  const i32 gw = ctx->bayerGridW;
  for (int k = 0; k < 3; ++k) {
    if (!rows[k]) continue;  // absent: its weight plane stays zero
    // From the grid's row 1, column 1; the map ends with the grid (a frame
    // larger than its grid repeats the last samples instead of reading on).
    HdrGain_ApplyRows16(W[k], width, height, width, WeightGrid(ctx, k) + gw + 1, gw - 1, ctx->bayerGridH - 1, gw,
                        &range, 5);
    // Unlike the weights, the gains are read from the grid's first sample; only the stride counts
    // the border.
    HdrGain_ApplyRows16(A[k], width, height, width, GainGrid(ctx, k), ctx->fineMapW, ctx->fineMapH,
                        FineStride(ctx), &range, 3);
  }

  // rows[0] was checked above, so the slot cannot be -1 here.
  u8* refBase = frames[PresentSlot(ctx->iRefIdx, ctx->iFrameCount)].pu8Plane[0];
  for (i32 y = 0; y < height; ++y) {
    u16* ref = reinterpret_cast<u16*>(refBase + static_cast<ptrdiff_t>(y) * pitch);
    // With top >= bottom every row meets one of the two row tests, so an empty rectangle turns the
    // whole reference black.
    if (y < top || y >= bottom || left >= right) {
      for (i32 x = 0; x < width; ++x) ref[x] = HDRM_BAYER_BLACK;
      continue;
    }
    for (i32 x = 0; x < left; ++x) ref[x] = HDRM_BAYER_BLACK;
    for (i32 x = right; x < width; ++x) ref[x] = HDRM_BAYER_BLACK;
    const u16* fr[3];
    for (int k = 0; k < 3; ++k)
      fr[k] = rows[k] ? reinterpret_cast<const u16*>(reinterpret_cast<const u8*>(rows[k]) +
                                                      static_cast<ptrdiff_t>(y) * pitch)
                      : nullptr;
    const size_t o = static_cast<size_t>(y) * width;
    for (i32 x = left; x < right; ++x) {
      i64 s = 0;
      for (int k = 0; k < 3; ++k) s += W[k][o + x];
      // The sum indexes the table, so it is held to 0..768 whatever the enlarged weights add up
      // to.
      s = s < 0 ? 0 : (s > kNormLast ? kNormLast : s);
      const i64 r = ctx->bayerWeightNorm[s];
      i64 v = 0;
      for (int k = 0; k < 3; ++k) {
        if (!fr[k]) continue;
        // Gains are in 1/128.
        const i64 t = ((static_cast<i64>(fr[k][x]) - HDRM_BAYER_BLACK) * A[k][o + x]) >> 7;
        // Two weights of 256 sum to 512, for which r is 64, so values of 100 and 200 give (300 *
        // 16384) >> 15 = 150. If all weights are zero v stays 0 and the pixel becomes 64.
        v += t * (W[k][o + x] * r);
      }
      ref[x] = static_cast<u16>(Clamp10((v >> 15) + HDRM_BAYER_BLACK));
    }
  }
  FreeAll(mem, buf, 6);
  return HDRF_OK;
}

i32 HdrGain_MergeBayer(MemHandle mem, const vlfront::HdrRowJob* job, HdrFrontContext* ctx, u16* planes[3],
                       i32 width, i32 height, i32 pitch, const HdrWorkRect* rect, const void* unused0,
                       const void* unused1, HdrProgressFn callback, void* user) {
  (void)height;
  (void)unused0;
  (void)unused1;
  if (!job || !ctx || !planes || !rect) return HDRF_ERR_ARG;
  const i32 n = width > 0 ? width : 0;
  void* buf[6] = {};
  for (int i = 0; i < 6; ++i) {
    buf[i] = MMemAlloc(mem, static_cast<size_t>(n) * sizeof(i16));
    if (!buf[i]) {
      puts("here no memory");
      FreeAll(mem, buf, i);
      return HDRF_ERR_NOMEM;
    }
    memset(buf[i], 0, static_cast<size_t>(n) * sizeof(i16));
  }
  i16* W[3] = {static_cast<i16*>(buf[0]), static_cast<i16*>(buf[1]), static_cast<i16*>(buf[2])};
  i16* A[3] = {static_cast<i16*>(buf[3]), static_cast<i16*>(buf[4]), static_cast<i16*>(buf[5])};

  const i32 slot = static_cast<i32>(job->index);
  i32 status = HdrMerge_CheckSlot(ctx, slot);
  // From here on errors go into status instead of returning, so the six row buffers are freed at
  // the single exit below.
  const u16* gain = status == HDRF_OK ? ctx->gainRow[slot] : nullptr;
  if (!gain || !GridsUsable(ctx, 2, 1) || pitch < 2 * n) status = HDRF_ERR_NOMEM;
  // Frames present in the list: their planes and grids are required; an
  // absent frame keeps a zero weight row and is never read.
  bool present[3] = {false, false, false};
  for (int k = 0; k < 3 && status == HDRF_OK; ++k) {
    const i32 s = PresentSlot(FrameSlot(ctx, k), ctx->iFrameCount);
    present[k] = s >= 0;
    if (present[k] && (!planes[s] || !WeightGrid(ctx, k) || !GainGrid(ctx, k))) status = HDRF_ERR_NOMEM;
  }
  // The result is written into the reference's plane, so the reference is the one frame that may
  // not be absent.
  if (status == HDRF_OK && !present[0]) status = HDRF_ERR_NOMEM;

  // Rows outside the work rectangle are not in the planes.
  const i32 first = job->firstRow > rect->top ? job->firstRow : rect->top;
  const i32 rectEnd = rect->top + rect->height;
  const i32 end = job->endRow < rectEnd ? job->endRow : rectEnd;
  const i32 ref = status == HDRF_OK ? ctx->iRefIdx : 0;
  for (i32 y = first; status == HDRF_OK && y < end; ++y) {
    if (callback && job->index == 0 && (y & 31) == 0) {
      const i32 span = job->endRow - job->firstRow;
      // For a job of rows 0 to 256, y = 128 adds 128 * 75 / 256 = 37 to the starting progress.
      const i32 p = static_cast<i32>(ctx->uProgress) + (span != 0 ? (y - job->firstRow) * 75 / span : 0);
      // A stop takes effect between rows; rows merged before it stay in the reference plane.
      if (callback(static_cast<u32>(p), 0, user) == HDRF_STOPPED) {
        status = HDRF_STOPPED;
        break;
      }
    }
    // Half a cell is added so that grid samples fall on cell centres: y = 20 gives row 1 with
    // fraction 4 in the 32-pixel grid, and row 3 with fraction 0 in the 8-pixel grid.
    const i32 gy32 = (y + 16) >> 5, fy32 = (y + 16) & 31;
    const i32 gy8 = (y + 4) >> 3, fy8 = (y + 4) & 7;
    for (int k = 0; k < 3; ++k) {
      if (!present[k]) continue;
      HdrGain_UpsampleRow16(W[k], 0, n, gy32, fy32, WeightGrid(ctx, k), ctx->bayerGridW, ctx->bayerGridH,
                            ctx->bayerGridW, 5);
      // Over the whole row: every column is blended.
      HdrGain_UpsampleRow16(A[k], 0, n, gy8, fy8, GainGrid(ctx, k), ctx->fineMapW, ctx->fineMapH, FineStride(ctx),
                            3);
    }
    // Grid rows follow the absolute y, while plane rows count from the rectangle's top.
    const ptrdiff_t off = static_cast<ptrdiff_t>(y - rect->top) * pitch;
    const u16* rowsOf[3] = {nullptr, nullptr, nullptr};
    // These rows are ordered by slot, the weights and gains by role; the kernel joins them through
    // the context's slots. The null left for a slot past the frame count is what tells the kernel
    // that the frame is absent.
    for (int s = 0; s < 3; ++s)
      if (planes[s] && PresentSlot(s, ctx->iFrameCount) >= 0)
        rowsOf[s] = reinterpret_cast<const u16*>(reinterpret_cast<const u8*>(planes[s]) + off);
    u16* out = reinterpret_cast<u16*>(reinterpret_cast<u8*>(planes[ref]) + off);
    HdrGain_MergeBayerRow(ctx, gain, out, n, W[0], W[1], W[2], A[0], A[1], A[2], rowsOf);
  }
  FreeAll(mem, buf, 6);
  return status;
}

}  // extern "C"
