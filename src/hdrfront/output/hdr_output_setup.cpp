// Valid area, gain tables, level buffers and output set-up of the front end.
#include <algorithm>
#include <cstring>

#include "hdr/hdr_boxblur.h"
#include "hdr/hdr_image.h"
#include "hdrfront/hdr_front_mem.h"
#include "hdrfront/output/hdr_output.h"
#include "hdrfront/tone/hdr_curve_prep.h"
#include "hdrfront/tone/hdr_tone_luma.h"
#include "platform/mmem.h"

namespace {

using vlfront::FreeBlock;
using vlfront::Zalloc;

// Frees what the slot holds and obtains a new block (zeroed when asked).
template <typename T>
bool Renew(MemHandle mem, T*& slot, size_t bytes, bool zero) {
  // The old block goes before the new one is requested, so the slot's contents are lost even when
  // the allocation fails; the slot then holds null, and a later Renew or cleanup starts from that.
  FreeBlock(mem, slot);
  void* p = zero ? Zalloc(mem, bytes) : MMemAlloc(mem, bytes);
  slot = static_cast<T*>(p);
  return p != nullptr;
}

// Width rounded down to 8 and height to even, with the top four bits cleared
// (the work rectangle's sizes).
constexpr i32 kTopBitsOff = 0x0FFFFFFF;
// 1003 becomes 1000. A negative size does not stay negative: -8 comes out as 268435448, which is
// why the valid area checks its extent before masking.
inline i32 Mask8(i32 v) { return v & ~7 & kTopBitsOff; }
inline i32 Mask2(i32 v) { return v & ~1 & kTopBitsOff; }

// Fallback geometry without any inward cut. The work and valid rectangles use the rounded sizes,
// while the crop keeps the exact W and H.
void WholeFrame(HdrFrontContext* ctx, i32 W, i32 H, i32 fullRect[4]) {
  const i32 W8 = Mask8(W), H2 = Mask2(H);
  fullRect[0] = 0;
  fullRect[1] = 0;
  fullRect[2] = W8;
  fullRect[3] = H2;
  ctx->iValidLeft = 0;
  ctx->iValidTop = 0;
  ctx->iValidWidth = W8;
  ctx->iValidHeight = H2;
  // About half the height in steps of 128 rows: H2 = 3000 gives 11 * 128 = 1408. Below 256 rows it
  // is 0, so the first job of HdrMerge_Run16Bit is empty and the second takes the whole rectangle.
  ctx->iBandRowLimit = (H2 >> 8) * 128;
  ctx->iValidTopC = 0;
  ctx->iValidLeftC = 0;
  ctx->iValidRightC = W;
  ctx->iValidBottomC = H;
}

// A level's grid block: grid 0 at its start, grids 1, 2, 3 one, two and four
// padded rows later. The block is kept once obtained.
bool LevelGrids(MemHandle mem, HdrFrontContext* ctx, int l) {
  // The views are derived again on each call from the current column count, but a block already
  // held is not resized. iGridColsPad must therefore not grow while the block lives.
  const i32 P = ctx->iGridColsPad;
  if (!ctx->api32LevelGrid0[l]) {
    // Cleared before the allocation, so a failure leaves all four pointers of the level null.
    ctx->api32LevelGrid1[l] = ctx->api32LevelGrid2[l] = ctx->api32LevelGrid3[l] = nullptr;
    ctx->api32LevelGrid0[l] = static_cast<i32*>(Zalloc(mem, static_cast<size_t>(P) * 10 * sizeof(i32)));
    if (!ctx->api32LevelGrid0[l]) return false;
  }
  // With P = 10 the block has 100 elements and the grids start at 0, 10, 20 and 40, which leaves
  // the last grid six rows.
  ctx->api32LevelGrid1[l] = ctx->api32LevelGrid0[l] + P;
  ctx->api32LevelGrid2[l] = ctx->api32LevelGrid0[l] + 2 * P;
  ctx->api32LevelGrid3[l] = ctx->api32LevelGrid0[l] + 4 * P;
  return true;
}

inline i32 ClampI(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Row r of a table of 256-entry rows.
inline u16* LutRow(u16* lut, int r) { return lut + static_cast<size_t>(r) * 256; }

// A three-part block of rows: 129 rows of p0, then 129 rows of p1, then the
// rest (at least 129 rows of the larger pitch).
size_t CarryElems(i32 p0, i32 p1) {
  // The pitches are widened before multiplying so the products cannot overflow i32; callers must
  // have ruled out negative ones. For pitches 100 and 50 the result is max(38700, 32250) = 38700,
  // for 100 and 200 it is max(38700, 64500) = 64500.
  const size_t a = static_cast<size_t>(p0), b = static_cast<size_t>(p1);
  return std::max<size_t>(387 * a, 129 * a + 129 * b + 129 * std::max(a, b));
}

}  // namespace

extern "C" {

i32 HdrFrontTables_AttachGainGrids(MemHandle mem, HdrFrontContext* ctx) {
  if (!ctx || ctx->iGridColsPad < 1 || ctx->iGridRowsPad < 1) return HDRF_ERR_ARG;
  const size_t n = static_cast<size_t>(ctx->iGridColsPad) * ctx->iGridRowsPad;
  // Six grids of n 16-bit elements share one zeroed block: 10 x 8 padded cells give n = 80 and 960
  // bytes. The new block is obtained before the old one is freed, so a failure leaves the context
  // as it was.
  u8* block = static_cast<u8*>(Zalloc(mem, 6 * n * sizeof(i16)));
  if (!block) return HDRF_ERR_NOMEM;
  FreeBlock(mem, ctx->pGainGridBlock);
  ctx->pGainGridBlock = block;
  i16* g = reinterpret_cast<i16*>(block);
  ctx->pi16GainGrid = g;
  ctx->pi16GainGridSrc = g + n;
  ctx->pi16GridAux = g + 2 * n;
  // The unsigned copies follow the three signed grids; both element types are two bytes wide, so
  // one element offset serves for both.
  u16* c = reinterpret_cast<u16*>(g + 3 * n);
  ctx->pu16GhostCopyC = c;
  ctx->pu16GhostCopyA = c + n;
  ctx->pu16GhostCopyB = c + 2 * n;
  return HDRF_OK;
}

// Intersects the area each frame covers after its shift and border displacement, then rounds
// inward. It reads the displacement grids in whole pixels and adds the shifts itself, so it must
// run before HdrFront_PrepareGainTables changes those grids in place.
i32 HdrFront_ComputeValidArea(HdrFrontContext* ctx, const i32 shifts[3][2], i32 count, i32 W, i32 H,
                              i32 fullRect[4]) {
  if (!ctx || !fullRect) return HDRF_OK;
  // A shot already marked with a deferred status is not measured, and that status is kept.
  if (ctx->lDeferredStatus != 0) {
    WholeFrame(ctx, W, H, fullRect);
    return HDRF_OK;
  }
  i32 left = 0, top = 0, right = W, bottom = H;
  const i32 rows = ctx->iDispRows, cols = ctx->iDispCols;
  for (i32 k = 0; k < count && k < 3; ++k) {
    const i32 dx = shifts ? shifts[k][0] : 0, dy = shifts ? shifts[k][1] : 0;
    // The shift alone cuts one side per axis: with W = 1000, dx = 12 gives columns 12 to 1000 and
    // dx = -12 gives 0 to 988.
    i32 L = std::max(dx, 0), T = std::max(dy, 0), R = std::min(W, W + dx), B = std::min(H, H + dy);
    const i32* X = ctx->api32DispX[k];
    const i32* Y = ctx->api32DispY[k];
    if (X && Y && rows > 0 && cols > 0) {
      // Only the border of the grid matters here: the first and last columns limit left and right,
      // the first and last rows limit top and bottom.
      for (i32 r = 0; r < rows; ++r) {
        const i32* row = X + static_cast<size_t>(r) * cols;
        L = std::max(L, std::max(row[0] + dx, 0));
        // A negative sum at the right edge pulls the limit in by that amount, so -5 with W = 1000
        // gives 995; a positive one leaves it at W.
        const i32 e = row[cols - 1] + dx;
        R = std::min(R, e < 0 ? W + e : W);
      }
      for (i32 c = 0; c < cols; ++c) {
        T = std::max(T, std::max(Y[c] + dy, 0));
        const i32 e = Y[static_cast<size_t>(rows - 1) * cols + c] + dy;
        B = std::min(B, e < 0 ? H + e : H);
      }
    }
    left = std::max(left, L);
    top = std::max(top, T);
    right = std::min(right, R);
    bottom = std::min(bottom, B);
  }
  // Left and top round up, right and bottom round down, so the even-aligned area stays inside the
  // covered one: 13 to 987 becomes 14 to 986.
  left = (left + 1) & ~1;
  top = (top + 1) & ~1;
  right &= ~1;
  bottom &= ~1;
  // An area without one whole 8-column group or row pair would turn into a
  // huge size under the maskings below: the whole frame is used instead and
  // the shot reports the alignment trouble at its end.
  if (right - left < 8 || bottom - top < 2) {
    ctx->lDeferredStatus = HDRF_DEFERRED_ALIGN;
    WholeFrame(ctx, W, H, fullRect);
    return HDRF_OK;
  }
  const i32 W8 = Mask8(W), H2 = Mask2(H);
  fullRect[0] = 0;
  fullRect[1] = 0;
  fullRect[2] = W8;
  fullRect[3] = H2;
  ctx->iValidLeft = left;
  ctx->iValidTop = top;
  // The width is rounded after the left edge is fixed: 14 to 986 is 972 columns, stored as 968.
  // The crop below is not cut to this and still ends at 986.
  ctx->iValidWidth = Mask8(right - left);
  ctx->iValidHeight = Mask2(bottom - top);
  ctx->iBandRowLimit = (H2 >> 8) * 128;
  if (ctx->iBayerMode == 1) {
    // Edges move inward to multiples of 16, so left 14 becomes 16 and right 986 becomes 976. The
    // max and min can only shrink the crop already stored, so the four fields must hold a real
    // rectangle before the call.
    ctx->iValidTopC = std::max((top + 15) & ~15, ctx->iValidTopC);
    ctx->iValidLeftC = std::max((left + 15) & ~15, ctx->iValidLeftC);
    ctx->iValidRightC = std::min(right & ~15, ctx->iValidRightC);
    ctx->iValidBottomC = std::min(bottom & ~15, ctx->iValidBottomC);
  } else {
    ctx->iValidTopC = top;
    ctx->iValidLeftC = left;
    ctx->iValidRightC = right;
    ctx->iValidBottomC = bottom;
  }
  return HDRF_OK;
}

// Replaces each grid value by the offset its table result has from it, limited by bounds taken
// from the table's low end. Unusable arguments leave the grid untouched and still answer 0.
i32 HdrFront_RemapGrid(i16* grid, const i16* src, i32 w, i32 h, const u16 lut[HDRF_GAIN_LUT_ROWS][256],
                       const u8* table, i32 mode) {
  if (!grid || !lut || !table || w < 1 || h < 1 || mode < 0 || mode > 2) return HDRF_OK;
  // Both lookups are clamped because grid values may be negative or above 255 and row entries may
  // exceed the byte table's 4096 entries.
  auto T = [&](int r, i32 v) -> i32 { return table[ClampI(lut[r][ClampI(v, 0, 255)], 0, 4095)]; };
  // The offset at 32 seeds the floor, and the loop widens the range with the offsets at 1 to 31.
  // If T(0, k) were k + k / 4, t0 would be 8, lo 0 (from k = 1) and hi 7 (from k = 28 to 31).
  const i32 t0 = T(0, 32) - 32;
  i32 lo = t0, hi = 0;
  for (i32 k = 1; k <= 31; ++k) {
    const i32 d = T(0, k) - k;
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  const size_t n = static_cast<size_t>(w) * h;
  for (size_t e = 0; e < n; ++e) {
    const i32 g = grid[e];
    i32 v;
    if (mode == 0) {
      // Tested inside the loop but taken at the first element, so a missing source leaves the
      // whole grid unchanged.
      if (!src) return HDRF_OK;
      v = std::max(lo, static_cast<i32>(static_cast<i16>(T(2, src[e]) - g)));
    } else if (mode == 1) {
      // With the bounds of that example, g = 100 gives 125 - 100 = 25, which is cut to hi = 7.
      v = std::min(hi, std::max(lo, static_cast<i32>(static_cast<i16>(T(0, g) - g))));
    } else {
      // Low values share the single offset t0 and larger ones cannot fall below it: in the same
      // example g = 10 gives 8 and g = 100 gives 25.
      v = g <= 31 ? t0 : std::max(t0, static_cast<i32>(static_cast<i16>(T(0, g) - g)));
    }
    grid[e] = static_cast<i16>(v);
  }
  return HDRF_OK;
}

i32 HdrFront_DespeckleGrid(const i16* src, i16* dst, i32 w, i32 h, i32 threshold) {
  (void)threshold;
  if (!src || !dst || w < 1 || h < 1) return HDRF_OK;
  const size_t n = static_cast<size_t>(w) * h;
  // With separate buffers the tests below read the untouched source, so one replacement cannot
  // influence the next. When called in place, a replaced element is seen by its right and lower
  // neighbours.
  if (dst != src) std::memmove(dst, src, n * sizeof(i16));
  // Border elements lack four neighbours and keep their copied value; a grid under three columns
  // or rows is only copied.
  for (i32 y = 1; y + 1 < h; ++y)
    for (i32 x = 1; x + 1 < w; ++x) {
      const size_t e = static_cast<size_t>(y) * w + x;
      if (src[e] <= 20) continue;
      const i16 nb[4] = {src[e - 1], src[e - w], src[e + 1], src[e + w]};
      int low = 0;
      // Starting at -10 caps the replacement: 40 among 5, 30, 8 and 25 has two low neighbours and
      // becomes -10, while a neighbour of -15 would make it -15.
      i32 m = -10;
      for (i16 v : nb) {
        low += v <= 9;
        m = std::min<i32>(m, v);
      }
      if (low >= 2) dst[e] = static_cast<i16>(m);
    }
  return HDRF_OK;
}

i32 HdrFront_PrepareGainTables(MemHandle mem, HdrFrontContext* ctx, const u8* const lumaPlanes[], i32 count,
                               ImageFrame* outFrames, i32 outCount, i32 w, i32 h, i32 pitch, const i32 rect[4],
                               i32 zero, const i32 shifts[][2]) {
  (void)lumaPlanes;
  (void)h;
  (void)pitch;
  (void)zero;
  // A null context or rectangle is answered with the same status as a failed allocation.
  if (!ctx || !rect) return HDRF_ERR_NOMEM;
  const i32 dark = ctx->iDarkIdx, bright = ctx->iBrightIdx, ref = ctx->iRefIdx;
  auto curveOf = [&](i32 k) -> const u16* { return k >= 0 && k < 3 ? ctx->apu16FrameCurve[k] : nullptr; };
  // Checked before the first allocation, so a missing input leaves the context unchanged. The gain
  // grids and ghost copies tested here are those HdrFrontTables_AttachGainGrids sets up.
  if (!ctx->pi32Recip || !ctx->pu16CurveLut || !ctx->pu16Linear || !ctx->pu8ToneCurve8 || !ctx->pi16GainGrid ||
      !ctx->pi16GainGridSrc || !ctx->pi16GridAux || !ctx->pu16GhostCopyC || !ctx->pu16GhostCopyA ||
      !ctx->pu16GhostCopyB || !ctx->pu8GridCurve || !ctx->pu16Grid || !curveOf(dark) || !curveOf(bright) ||
      !curveOf(ref) || ctx->iGridColsPad < 1 || ctx->iGridRows < 0 || w < 1)
    return HDRF_ERR_NOMEM;

  // Step 2: level 0's grid block and row buffers, the two tables.
  if (!LevelGrids(mem, ctx, 0)) return HDRF_ERR_NOMEM;
  // A byte count: two bytes for each column from 0 to the rectangle's right edge, since left is
  // included.
  const size_t rowPair = static_cast<size_t>(rect[0] + rect[2]) * 2;
  const size_t wide = static_cast<size_t>(w) + 64;
  if (!Renew(mem, ctx->apRowBuf[0][0], wide * 4 * sizeof(u16), true)) return HDRF_ERR_NOMEM;
  for (int r = 1; r <= 5; ++r)
    if (!Renew(mem, ctx->apRowBuf[r][0], rowPair, true)) return HDRF_ERR_NOMEM;
  if (!Renew(mem, ctx->pu16GainLutA, HDRF_GAIN_LUT_BYTES, true)) return HDRF_ERR_NOMEM;
  if (!Renew(mem, ctx->pu16GainLutB, HDRF_GAIN_LUT_BYTES, true)) return HDRF_ERR_NOMEM;
  if (!Renew(mem, ctx->apRowBuf[6][0], wide * 16 * sizeof(u16), true)) return HDRF_ERR_NOMEM;

  // Step 3: displacement grids move by the frame's shift; their column steps;
  // then into the warp's fixed point.
  const i32 dr = ctx->iDispRows, dc = ctx->iDispCols;
  // Keeps the shift count valid for a 32-bit value.
  const i32 fix = ClampI(ctx->aiStageConst[3], 0, 23);
  for (int k = 0; k < 3; ++k) {
    FreeBlock(mem, ctx->api32DispStepX[k]);
    FreeBlock(mem, ctx->api32DispStepY[k]);
    i32* X = ctx->api32DispX[k];
    i32* Y = ctx->api32DispY[k];
    if (!X || !Y || dr < 1 || dc < 1) continue;
    const i32 dx = shifts ? shifts[k][0] : 0, dy = shifts ? shifts[k][1] : 0;
    const size_t n = static_cast<size_t>(dr) * dc;
    // The shift is folded into the grid in place, so this must happen once per set of grids; a
    // second pass over the same ones would add it again.
    for (size_t e = 0; e < n; ++e) {
      X[e] += dx;
      Y[e] += dy;
    }
    ctx->api32DispStepX[k] = static_cast<i32*>(Zalloc(mem, n * sizeof(i32)));
    ctx->api32DispStepY[k] = static_cast<i32*>(Zalloc(mem, n * sizeof(i32)));
    if (!ctx->api32DispStepX[k] || !ctx->api32DispStepY[k]) return HDRF_ERR_NOMEM;
    // Steps are taken before the fixed-point shift, so they stay in whole pixels. The last column
    // has no right neighbour and keeps the 0 of the cleared block: 3, 5, 4 gives 2, -1, 0.
    for (i32 r = 0; r < dr; ++r)
      for (i32 c = 0; c + 1 < dc; ++c) {
        const size_t e = static_cast<size_t>(r) * dc + c;
        ctx->api32DispStepX[k][e] = X[e + 1] - X[e];
        ctx->api32DispStepY[k][e] = Y[e + 1] - Y[e];
      }
    for (size_t e = 0; e < n; ++e) {
      // Shifted as unsigned because left-shifting a negative signed value was undefined before
      // C++20; the bits give the expected product, so -3 with fix = 4 becomes -48.
      X[e] = static_cast<i32>(static_cast<u32>(X[e]) << fix);
      Y[e] = static_cast<i32>(static_cast<u32>(Y[e]) << fix);
    }
  }

  // Step 4: the frame curves at the linear code of every byte value.
  u16* A = ctx->pu16GainLutA;
  // The order fixes the row numbers: HdrFront_RemapGrid reads row 0 for the dark curve and row 2
  // for the reference.
  const i32 roles[3] = {dark, bright, ref};
  for (int r = 0; r < 3; ++r) {
    const u16* curve = ctx->apu16FrameCurve[roles[r]];
    for (int v = 0; v < 256; ++v) LutRow(A, r)[v] = curve[ctx->pu16Linear[v] & 4095];
  }

  // Steps 5 to 7: the gain grid.
  const i32 P = ctx->iGridColsPad, GR = ctx->iGridRows + 2;
  // The gain grids and ghost copies hold iGridColsPad x iGridRowsPad elements, so iGridRows + 2
  // must not exceed iGridRowsPad.
  const size_t gn = static_cast<size_t>(P) * GR;
  if (count == 3) {
    const i32 st = HdrBoxBlur_U16(mem, ctx->pi16GridAux, P, GR, P, 1, 1);
    // Only lack of memory ends the set-up; other results of the blur are ignored.
    if (st == VL_NO_MEMORY) return HDRF_ERR_NOMEM;
  } else {
    std::memset(ctx->pi16GainGridSrc, 0, gn * sizeof(i16));
  }
  // Must run before step 9, while rows 0 and 2 still hold unshifted curve values that fit the byte
  // table's index range. Mode 2 does not use the source grid.
  HdrFront_RemapGrid(ctx->pi16GainGrid, ctx->pi16GainGridSrc, P, GR, reinterpret_cast<const u16(*)[256]>(A),
                     ctx->pu8GridCurve, ctx->iRemapMode ? 2 : 0);
  // The twelfth plane of pu16Grid serves as scratch, so the block must have at least twelve planes
  // and this one's former contents are lost.
  i16* plane11 = reinterpret_cast<i16*>(ctx->pu16Grid + 11 * static_cast<size_t>(P) * ctx->iGridRowsPad);
  HdrFront_DespeckleGrid(ctx->pi16GainGrid, plane11, P, GR, 0);
  std::memcpy(ctx->pi16GainGrid, plane11, gn * sizeof(i16));
  // Smoothing follows the despeckling; in the other order an isolated peak would already have
  // spread into its neighbours.
  if (HdrBoxBlur_U16(mem, ctx->pi16GainGrid, P, GR, P, 1, 1) == VL_NO_MEMORY) return HDRF_ERR_NOMEM;

  // Step 8: the highlight threshold mask.
  if (ctx->iMaskOn) {
    // Uses the valid size, so HdrFront_ComputeValidArea must have run for this shot.
    const i32 st = HdrCurve_ThresholdMask(
        mem, ctx, reinterpret_cast<const i16*>(ctx->apu16MaskPlane[2]),
        reinterpret_cast<const i16*>(ctx->apu16MaskPlane[3]), ctx->pi16GainGridSrc,
        reinterpret_cast<const i16*>(ctx->apu16MaskPlane[0]), reinterpret_cast<const i16*>(ctx->apu16MaskPlane[1]),
        P, ctx->iGridRowsPad, ctx->iValidWidth, ctx->iValidHeight);
    if (st == VL_NO_MEMORY) return HDRF_ERR_NOMEM;
  }

  // Step 9: the dark (and with three frames the reference) row in the
  // merge's units.
  const i32 sB = ClampI(ctx->iLutShiftB, 0, 15), sBA = ClampI(ctx->iLutShiftB - ctx->iLutShiftA, 0, 15);
  for (int v = 0; v < 256; ++v) {
    // The result is cut to 16 bits: 1023 shifted by 2 is 4092, but 5000 shifted by 4 is 80000 and
    // is stored as 14464.
    LutRow(A, 0)[v] = static_cast<u16>(LutRow(A, 0)[v] << sB);
    if (count != 2) LutRow(A, 2)[v] = static_cast<u16>(LutRow(A, 2)[v] << sBA);
  }

  // Step 10: ghost grids copied for the merge (cleared where a grid is absent).
  const void* ghost[3] = {ctx->pu16GhostGridA, ctx->pu16GhostGridB, ctx->pu16GhostGridC};
  u16* copy[3] = {ctx->pu16GhostCopyA, ctx->pu16GhostCopyB, ctx->pu16GhostCopyC};
  for (int g = 0; g < 3; ++g) {
    if (ghost[g])
      std::memcpy(copy[g], ghost[g], gn * sizeof(u16));
    else
      std::memset(copy[g], 0, gn * sizeof(u16));
  }

  // Step 11: table B and the shared rows.
  u16* B = ctx->pu16GainLutB;
  if (ctx->iDetailFlag) {
    for (int v = 0; v < 256; ++v) {
      LutRow(B, 0)[v] = 0;
      LutRow(B, 1)[v] = static_cast<u16>(ctx->pu16Linear[v] << 2);
      LutRow(B, 2)[v] = static_cast<u16>(ctx->pu16Linear[255] << 2);
    }
  }
  // At most three frames means rows 4 to 6, so seven rows or 3584 bytes of the 12032 are filled.
  const i32 frames = ClampI(ctx->iFrameCount, 0, 3);
  for (u16* t : {A, B}) {
    // Table B is second in the list, so leaving the loop here keeps it entirely zero without the
    // detail flag.
    if (t == B && !ctx->iDetailFlag) break;
    std::memcpy(LutRow(t, 3), ctx->pu16CurveLut, 256 * sizeof(u16));
    // Narrowing keeps the low 16 bits, so an entry of 65536 would be stored as 0.
    for (i32 i = 0; i < frames * 256; ++i) LutRow(t, 4)[i] = static_cast<u16>(ctx->pi32Recip[i]);
  }

  // Step 12: geometry and the output planes.
  ctx->iRowWidth = w;
  // Cleared first so that planes of an earlier shot do not remain when there are no output frames
  // or only one.
  for (int i = 0; i < 6; ++i) ctx->apu8OutPlane[i] = nullptr;
  for (int i = 0; i < 3; ++i) ctx->apu8RefOutPlane[i] = nullptr;
  if (outFrames) {
    for (int p = 0; p < 3; ++p) {
      ctx->apu8OutPlane[p] = outFrames[0].pu8Plane[p];
      if (outCount == 2) ctx->apu8OutPlane[3 + p] = outFrames[1].pu8Plane[p];
      // Indexes the output frames by the reference slot, so the array must have at least ref + 1
      // entries.
      if (ref >= 0 && ref < 3) ctx->apu8RefOutPlane[p] = outFrames[ref].pu8Plane[p];
    }
  }
  return HDRF_OK;
}

i32 HdrFront_PrepareGainLevels(MemHandle mem, HdrFrontContext* ctx, ImageFrame* outFrames, i32 outCount,
                               const i32 rect[4], i32 zero, const i32 shifts[][2]) {
  if (!ctx || !rect) return HDRF_ERR_NOMEM;
  const ImageFrame* src = ctx->pSrcFrames;
  const i32 n = ClampI(ctx->iFrameCount, 0, 3);
  if (!src || n < 1) return HDRF_ERR_ARG;
  const u8* luma[3] = {nullptr, nullptr, nullptr};
  for (i32 k = 0; k < n; ++k) luma[k] = src[k].pu8Plane[0];
  // The first source frame's geometry stands for the whole set; the other frames contribute only
  // their luma pointers.
  const i32 w = src[0].iWidth, h = src[0].iHeight, pitch = src[0].iPitch[0];
  const i32 st = HdrFront_PrepareGainTables(mem, ctx, luma, n, outFrames, outCount, w, h, pitch, rect, zero, shifts);
  if (st != HDRF_OK) return st;
  const size_t rowPair = static_cast<size_t>(rect[0] + rect[2]) * 2;
  // Starts at 1 because the table set-up has already built level 0.
  for (int l = 1; l < HDRF_LEVELS; ++l) {
    if (!LevelGrids(mem, ctx, l)) return HDRF_ERR_NOMEM;
    // Unlike the other rows this buffer is kept once obtained and not resized, so the width must
    // not grow while it is held.
    if (!ctx->apRowBuf[0][l]) {
      ctx->apRowBuf[0][l] = Zalloc(mem, static_cast<size_t>(w) * 8);
      if (!ctx->apRowBuf[0][l]) return HDRF_ERR_NOMEM;
    }
    // These rows are not cleared, so a reader must not rely on their contents before they are
    // written.
    for (int r = 1; r <= 4; ++r)
      if (!Renew(mem, ctx->apRowBuf[r][l], rowPair, false)) return HDRF_ERR_NOMEM;
    if (!Renew(mem, ctx->apRowBuf[5][l], static_cast<size_t>(w) * 16, false)) return HDRF_ERR_NOMEM;
  }
  return HDRF_OK;
}

i32 HdrFront_PrepareGainLevel1(MemHandle mem, HdrFrontContext* ctx, const u8* const lumaPlanes[], i32 count,
                               ImageFrame* outFrames, i32 outCount, i32 w, i32 h, i32 pitch, const i32 rect[4],
                               i32 zero, const i32 shifts[][2], HdrProgressFn progress, void* user) {
  const i32 st =
      HdrFront_PrepareGainTables(mem, ctx, lumaPlanes, count, outFrames, outCount, w, h, pitch, rect, zero, shifts);
  if (st != HDRF_OK) return st;
  // The counter moves only when there is a callback to report to.
  if (progress) {
    ctx->uProgress += 2;
    if (progress(ctx->uProgress, 0, user) == HDRF_STOPPED) return HDRF_STOPPED;
  }
  if (!LevelGrids(mem, ctx, 1)) return HDRF_ERR_NOMEM;
  if (!outFrames) return HDRF_ERR_ARG;
  const i32 p0 = outFrames[2].iPitch[0], p1 = outFrames[2].iPitch[1];
  // A negative pitch would turn into an enormous size in the unsigned arithmetic below.
  if (p0 < 0 || p1 < 0) return HDRF_ERR_ARG;
  const size_t elems = CarryElems(p0, p1);
  // Offsets in u16 elements: pitches 100 and 50 put the parts at 12900 and 19350 of 38700, leaving
  // 19350 for the third.
  const size_t part1 = 129 * static_cast<size_t>(p0), part2 = part1 + 129 * static_cast<size_t>(p1);
  for (int j = 0; j < 2; ++j) {
    // The views are dropped before Renew frees the block they point into, so a failed allocation
    // leaves none of them dangling. The ring below follows the same order.
    ctx->apCarry[1][j] = ctx->apCarry[2][j] = nullptr;
    if (!Renew(mem, ctx->apCarry[0][j], elems * sizeof(u16), true)) return HDRF_ERR_NOMEM;
    u16* b = static_cast<u16*>(ctx->apCarry[0][j]);
    ctx->apCarry[1][j] = b + part1;
    ctx->apCarry[2][j] = b + part2;
  }
  ctx->pu16GainRingA = ctx->pu16GainRingB = nullptr;
  if (!Renew(mem, ctx->pu16GainRing, elems * sizeof(u16), true)) return HDRF_ERR_NOMEM;
  ctx->pu16GainRingA = ctx->pu16GainRing + part1;
  ctx->pu16GainRingB = ctx->pu16GainRing + part2;
  const size_t wide = static_cast<size_t>(w) + 64;
  if (!ctx->apRowBuf[0][1]) {
    ctx->apRowBuf[0][1] = Zalloc(mem, wide * 4 * sizeof(u16));
    if (!ctx->apRowBuf[0][1]) return HDRF_ERR_NOMEM;
  }
  const size_t rowPair = static_cast<size_t>(rect[0] + rect[2]) * 2;
  for (int r = 1; r <= 4; ++r)
    if (!Renew(mem, ctx->apRowBuf[r][1], rowPair, false)) return HDRF_ERR_NOMEM;
  if (!Renew(mem, ctx->apRowBuf[5][1], wide * 32, false)) return HDRF_ERR_NOMEM;
  return HDRF_OK;
}

i32 HdrFront_PrepareOutput(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, i32 frameCount,
                           ImageFrame* outFrames, i32 outCount, HdrProgressFn progress, void* user) {
  (void)progress;
  (void)user;
  if (!ctx || !frames) return HDRF_ERR_ARG;
  // The rectangle is passed as four integers from its first field, so left, top, width and height
  // must stay adjacent and in that order. This call comes before the gain levels, which move the
  // displacement grids out of whole pixels.
  HdrFront_ComputeValidArea(ctx, ctx->aiShift, frameCount, frames[0].iWidth, frames[0].iHeight,
                            &ctx->stFullRect.left);
  // The views go first because the block they point into is freed next.
  ctx->apCarry[1][0] = ctx->apCarry[2][0] = nullptr;
  FreeBlock(mem, ctx->apCarry[0][0]);
  const i32 st = HdrFront_PrepareGainLevels(mem, ctx, outFrames, outCount, &ctx->stFullRect.left, 0, ctx->aiShift);
  if (st != HDRF_OK) return st;
  const size_t wide = static_cast<size_t>(ctx->iRowWidth) + 64;
  for (int j = 0; j < HDRF_SLOTS; ++j) {
    if (!Renew(mem, ctx->apu16MergeRows3[j], wide * 3 * sizeof(u16), false)) return HDRF_ERR_NOMEM;
    if (!Renew(mem, ctx->apu16MergeRows1[j], wide * sizeof(u16), false)) return HDRF_ERR_NOMEM;
  }
  return HDRF_OK;
}

i32 HdrFront_BlendStage(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, ImageFrame* outFrames) {
  (void)frames;
  (void)outFrames;
  if (!ctx) return HDRF_OK;
  // It receives only the context, so the work images held there must still exist; the frees
  // therefore come afterwards. No status from it is passed on.
  HdrFront_FuseChroma(mem, ctx);
  for (i32 k = 0; k < ClampI(ctx->iFrameCount, 0, 3); ++k) HdrImage_Free(&ctx->apWorkFrame[k], mem);
  HdrImage_Free(&ctx->pWorkYuv, mem);
  HdrImage_Free(&ctx->pWorkGrey16, mem);
  return HDRF_OK;
}

}  // extern "C"
