/*
 * Resamples the 8-bit planes of an image through an affine or projective map that takes
 * destination positions to source positions, with one map for the picture or one per grid cell.
 * For each plane NightWarp_InitPlaneCtx picks a set of function pointers, and DriveBlocks then
 * covers the destination in 16 x 16 blocks. A block whose footprint lies well inside the source
 * goes to a fast kernel; the others, and the leftover edges, are walked row by row in 16.16 fixed
 * point with a border rule. Luma runs before chroma, and NightWarp_Grid depends on that order.
 * Plain scale and shift has its own path through per-axis tables.
 */
#include "night/strip/night_warp.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "platform/mmem.h"

namespace {

// Float to int toward zero, saturating (a wild transform must not reach an
// undefined conversion).
inline i32 TruncSat(f32 v) {
  // Written as a negated comparison so that NaN lands here too and becomes 0. The upper test uses
  // 2^31 because a float cannot hold INT32_MAX.
  if (!(v > -2147483648.0f)) return v != v ? 0 : INT32_MIN;
  if (v >= 2147483648.0f) return INT32_MAX;
  return static_cast<i32>(v);
}

// The weight runs from 0 to 128 inclusive: 5.25 gives 32, but 5.999 rounds up to 128, which means
// the next sample in full. It must therefore not be masked to seven bits.
inline i32 Frac7(f32 v, i32 i) { return static_cast<i32>((v - static_cast<f32>(i)) * 128.0f + 0.5f); }

// Bilinear 16 x 16 block with 7-bit weights from per-column and per-row
// tables. Every block kernel reduces to this: blending vertically first or
// horizontally first gives the same exact Q14 sum before the one rounding.
template <int C>
void BlockBilinear(const DenseMat* src, u8* dst, i32 dstStep, const i32* ix, const i32* fx, const i32* iy,
                   const i32* fy) {
  for (i32 r = 0; r < 16; ++r) {
    // Reads the row below and the column to the right even where their weight is 0, so the caller
    // must keep both inside the source; Accept does this for the blocks.
    const u8* p0 = DenseMat_Row(src, iy[r]);
    const u8* p1 = p0 + DenseMat_Step(src);
    const i32 wy = fy[r];
    u8* out = dst + static_cast<i64>(r) * dstStep;
    for (i32 k = 0; k < 16; ++k) {
      const i32 x = ix[k] * C;
      const i32 wx = fx[k];
      for (i32 c = 0; c < C; ++c) {
        const i32 a = p0[x + c], b = p0[x + C + c], d = p1[x + c], e = p1[x + C + c];
        const i32 top = (a << 7) + (b - a) * wx;
        const i32 bot = (d << 7) + (e - d) * wx;
        // top and bot carry 7 fraction bits and the vertical blend adds 7 more; 8192 is half a
        // unit. Weights stay within 0 to 128, so the result cannot leave 0 to 255 and needs no
        // clamp.
        out[k * C + c] = static_cast<u8>(((bot - top) * wy + (top << 7) + 8192) >> 14);
      }
    }
  }
}

// Positions x0 + k s accumulated in single precision, as the kernels step.
void StepTable(f32 v0, f32 s, i32* idx, i32* frac) {
  f32 v = v0;
  for (i32 k = 0; k < 16; ++k) {
    // The cast rounds down only for positions that are not negative, which Accept has made sure
    // of.
    const i32 i = static_cast<i32>(v);
    idx[k] = i;
    frac[k] = Frac7(v, i);
    v += s;
  }
}

template <int C>
void BlockCopy(const DenseMat* src, u8* dst, i32 dstStep, f32 x0, f32 y0) {
  // Takes the nearest source position for the block's corner and copies 16 x 16 samples unscaled
  // from there.
  const i32 ix = static_cast<i32>(x0 + 0.5f), iy = static_cast<i32>(y0 + 0.5f);
  for (i32 r = 0; r < 16; ++r)
    std::memcpy(dst + static_cast<i64>(r) * dstStep, DenseMat_Row(src, iy + r) + ix * C, 16 * C);
}

template <int C>
void BlockShift(const DenseMat* src, u8* dst, i32 dstStep, f32 x0, f32 y0) {
  i32 ix[16], fx[16], iy[16], fy[16];
  // One fraction serves the whole block, as if the step were exactly 1. This kernel is chosen only
  // when a00 is within 0.01 of 1, so the last column is off by less than 0.15 sample.
  const i32 bx = static_cast<i32>(x0), by = static_cast<i32>(y0);
  const i32 fx7 = Frac7(x0, bx), fy7 = Frac7(y0, by);
  for (i32 k = 0; k < 16; ++k) ix[k] = bx + k, fx[k] = fx7, iy[k] = by + k, fy[k] = fy7;
  BlockBilinear<C>(src, dst, dstStep, ix, fx, iy, fy);
}

template <int C>
void BlockStepped(const DenseMat* src, u8* dst, i32 dstStep, f32 x0, f32 y0, f32 sx, f32 sy) {
  i32 ix[16], fx[16], iy[16], fy[16];
  StepTable(x0, sx, ix, fx);
  StepTable(y0, sy, iy, fy);
  BlockBilinear<C>(src, dst, dstStep, ix, fx, iy, fy);
}

template <int C>
void SampleRow(const NightWarpPlaneCtx* ctx, const DenseMat* src, u8* dst, i32 n, i32 X, i32 Y, i32 dX, i32 dY) {
  const i32 W = DenseMat_Cols(src), H = DenseMat_Rows(src);
  // Kept in 64 bits because a source side above 32768 samples would overflow 32 bits here.
  const i64 maxX = static_cast<i64>(W - 1) * 65536, maxY = static_cast<i64>(H - 1) * 65536;
  for (i32 k = 0; k < n; ++k) {
    const i32 ix = X >> 16, iy = Y >> 16;
    u8* out = dst + k * C;
    // All four neighbours must exist. Positions on the last row or column therefore take the
    // border branch, which copies the nearest edge sample, or leaves the destination byte as it
    // was when keepOutside is set.
    if (X >= 0 && Y >= 0 && ix < W - 1 && iy < H - 1) {
      const u32 fx = static_cast<u32>(X - ix * 65536), fy = static_cast<u32>(Y - iy * 65536);
      const u8* p0 = DenseMat_Row(src, iy) + ix * C;
      const u8* p1 = p0 + DenseMat_Step(src);
      for (i32 c = 0; c < C; ++c) {
        // Dropping 11 bits here leaves 5 fraction bits, at most 8160, so that the second product
        // by 65536 still fits 32 bits. The final shift of 21 removes those 5 and the 16 of the
        // vertical weight.
        const u32 top = ((65536 - fx) * p0[c] + fx * p0[C + c]) >> 11;
        const u32 bot = ((65536 - fx) * p1[c] + fx * p1[C + c]) >> 11;
        out[c] = static_cast<u8>((top * (65536 - fy) + bot * fy + 1048576) >> 21);
      }
    } else if (!ctx->keepOutside) {
      const i64 cx = X < 0 ? 0 : (X > maxX ? maxX : X);
      const i64 cy = Y < 0 ? 0 : (Y > maxY ? maxY : Y);
      const u8* p = DenseMat_Row(src, static_cast<i32>(cy >> 16)) + static_cast<i32>(cx >> 16) * C;
      for (i32 c = 0; c < C; ++c) out[c] = p[c];
    }
    // Added as unsigned so that a far-off position wraps; signed overflow would be undefined.
    X = static_cast<i32>(static_cast<u32>(X) + static_cast<u32>(dX));
    Y = static_cast<i32>(static_cast<u32>(Y) + static_cast<u32>(dY));
  }
}

// Rows of a block from an affine map (a, b, c, d, e, f) in 16.16 steps.
void WalkRows(const NightWarpPlaneCtx* ctx, const DenseMat* src, DenseMat* dst, i32 bx, i32 by, i32 bw, i32 bh,
              const f32* m) {
  // Column steps are rounded to 1 / 65536 once, while each row start is worked out anew from the
  // float map. Rounding errors thus build up only along one row of the block, not from row to row.
  const i32 dX = TruncSat(m[0] * 65536.0f + 0.5f), dY = TruncSat(m[3] * 65536.0f + 0.5f);
  const f32 fbx = static_cast<f32>(bx);
  for (i32 y = by; y < by + bh; ++y) {
    const f32 fy = static_cast<f32>(y);
    const i32 X = TruncSat((m[2] + m[0] * fbx + m[1] * fy) * 65536.0f + 0.5f);
    const i32 Y = TruncSat((m[5] + m[3] * fbx + m[4] * fy) * 65536.0f + 0.5f);
    ctx->rowSampler(ctx, src, DenseMat_Row(dst, y) + bx * ctx->channels, bw, X, Y, dX, dY);
  }
}

// The kernels touch the sample after the last position and may round up, so the footprint keeps a
// distance of more than 2 from the near edges and 4 from the far ones. With W = 64 and a step of
// 1, x0 must be below 45. NaN fails the comparisons and is turned down as well.
bool Accept(f32 x0, f32 y0, f32 sx, f32 sy, i32 W, i32 H) {
  // Steps must be positive for the footprint to end where the last column
  // and row land (a mirrored map takes the sampler's border rule).
  return x0 > 2.0f && y0 > 2.0f && sx > 0.0f && sy > 0.0f && x0 + 15.0f * sx < static_cast<f32>(W - 4) &&
         y0 + 15.0f * sy < static_cast<f32>(H - 4);
}

// The transform of a chroma plane: half-size coordinates.
void ChromaTransform(const f32* T, i32 kind, f32* out) {
  // Halving both coordinate systems leaves the linear terms as they are, halves the shifts and
  // doubles the projective terms: a shift of 10 becomes 5 and 0.001 becomes 0.002. The last entry
  // is set to 1, so a projective map has to arrive scaled to T[8] = 1.
  for (i32 i = 0; i < 9; ++i) out[i] = T[i];
  out[2] = T[2] * 0.5f;
  out[5] = T[5] * 0.5f;
  if (kind == 2) {
    out[6] = T[6] * 2.0f;
    out[7] = T[7] * 2.0f;
    out[8] = 1.0f;
  } else {
    out[6] = 0.0f, out[7] = 0.0f, out[8] = 1.0f;
  }
}

struct PlaneViews {
  DenseMat s, d;
  bool ok;
};

PlaneViews Views(const ImageFrame* src, const ImageFrame* dst, i32 plane, i32 rows, i32 cols, i32 dRows, i32 dCols,
                 u32 elem) {
  PlaneViews v;
  DenseMat_Init(&v.s);
  DenseMat_Init(&v.d);
  DenseMat_InitView(&v.s, rows, cols, elem, src->pu8Plane[plane], static_cast<u32>(src->iPitch[plane]));
  DenseMat_InitView(&v.d, dRows, dCols, elem, dst->pu8Plane[plane], static_cast<u32>(dst->iPitch[plane]));
  v.ok = !v.s.bEmpty && !v.d.bEmpty;
  return v;
}

void ReleaseViews(PlaneViews* v) {
  DenseMat_Release(&v->s);
  DenseMat_Release(&v->d);
}

enum ChromaKind { CHROMA_NONE, CHROMA_PAIRS, CHROMA_PLANES };

ChromaKind ChromaOf(u32 f) {
  if (f == PIXFMT_NV12 || f == PIXFMT_NV21) return CHROMA_PAIRS;
  if (f == PIXFMT_I420) return CHROMA_PLANES;
  return CHROMA_NONE;
}

// Calls fn for luma first and then for each chroma plane, with the format taken from src alone, so
// dst must have the same layout. A plane whose view comes out empty is skipped without an error.
// Halved sizes round down, which leaves the odd last chroma row or column of an odd-sized image
// unvisited.
template <typename PlaneFn>
void ForEachPlane(const ImageFrame* src, const ImageFrame* dst, PlaneFn fn) {
  {
    PlaneViews v = Views(src, dst, 0, src->iHeight, src->iWidth, dst->iHeight, dst->iWidth, 1);
    if (v.ok) fn(&v.s, &v.d, 1, false);
    ReleaseViews(&v);
  }
  const ChromaKind ck = ChromaOf(src->uPixFmt);
  if (ck == CHROMA_NONE) return;
  const i32 sr = src->iHeight >> 1, sc = src->iWidth >> 1, dr = dst->iHeight >> 1, dc = dst->iWidth >> 1;
  if (ck == CHROMA_PAIRS) {
    PlaneViews v = Views(src, dst, 1, sr, sc, dr, dc, 2);
    if (v.ok) fn(&v.s, &v.d, 2, true);
    ReleaseViews(&v);
    return;
  }
  for (i32 p = 1; p <= 2; ++p) {
    PlaneViews v = Views(src, dst, p, sr, sc, dr, dc, 1);
    if (v.ok) fn(&v.s, &v.d, 1, true);
    ReleaseViews(&v);
  }
}

template <typename CellOf>
void DriveBlocks(const NightWarpPlaneCtx* ctx, const DenseMat* src, DenseMat* dst, CellOf cellOf) {
  u8 scratch[256];
  const i32 w = DenseMat_Cols(dst), h = DenseMat_Rows(dst);
  const i32 W = DenseMat_Cols(src), H = DenseMat_Rows(src);
  const i32 W16 = w & ~15, H16 = h & ~15;
  const i32 ss = DenseMat_Step(src), ds = DenseMat_Step(dst);
  for (i32 by = 0; by < H16; by += 16) {
    for (i32 bx = 0; bx < W16; bx += 16) {
      // The grid variant returns the same local buffer each time, so T is valid only until the
      // next call of cellOf.
      const f32* T = cellOf(bx, by);
      u8* d = DenseMat_Row(dst, by) + bx * ctx->channels;
      if (!ctx->blockTest(ctx, src, d, bx, by, W, H, T, ss, ds, scratch))
        ctx->rowWalker(ctx, src, dst, bx, by, 16, 16, T);
    }
    // Kernels write full 16 x 16 blocks, so the strips at the right and bottom must use the row
    // walker. A width of 184 gives 11 blocks and 8 columns left over.
    if (w > W16) ctx->rowWalker(ctx, src, dst, W16, by, w - W16, 16, cellOf(W16, by));
  }
  if (h > H16) {
    for (i32 bx = 0; bx < W16; bx += 16) ctx->rowWalker(ctx, src, dst, bx, H16, 16, h - H16, cellOf(bx, H16));
    if (w > W16) ctx->rowWalker(ctx, src, dst, W16, H16, w - W16, h - H16, cellOf(W16, H16));
  }
}

}  // namespace

// The kernels share one signature so that blockKernel can hold any of them; copy and shift have no
// use for the steps.
void NightWarp_BlockCopyU8(const DenseMat* src, u8* dst, i32 dstStep, u8*, f32 x0, f32 y0, f32, f32) {
  BlockCopy<1>(src, dst, dstStep, x0, y0);
}
void NightWarp_BlockCopyUV(const DenseMat* src, u8* dst, i32 dstStep, u8*, f32 x0, f32 y0, f32, f32) {
  BlockCopy<2>(src, dst, dstStep, x0, y0);
}
void NightWarp_BlockShiftU8(const DenseMat* src, u8* dst, i32 dstStep, u8*, f32 x0, f32 y0, f32, f32) {
  BlockShift<1>(src, dst, dstStep, x0, y0);
}
void NightWarp_BlockShiftUV(const DenseMat* src, u8* dst, i32 dstStep, u8*, f32 x0, f32 y0, f32, f32) {
  BlockShift<2>(src, dst, dstStep, x0, y0);
}
void NightWarp_BlockReduceU8(const DenseMat* src, u8* dst, i32 dstStep, u8*, f32 x0, f32 y0, f32 sx, f32 sy) {
  BlockStepped<1>(src, dst, dstStep, x0, y0, sx, sy);
}
void NightWarp_BlockReduceUV(const DenseMat* src, u8* dst, i32 dstStep, u8*, f32 x0, f32 y0, f32 sx, f32 sy) {
  BlockStepped<2>(src, dst, dstStep, x0, y0, sx, sy);
}
// Runs the same stepping code as the reduce kernel, so the 1.5 limit in NightWarp_InitPlaneCtx
// does not change any pixel.
void NightWarp_BlockScaleU8(const DenseMat* src, u8* dst, i32 dstStep, u8*, f32 x0, f32 y0, f32 sx, f32 sy) {
  BlockStepped<1>(src, dst, dstStep, x0, y0, sx, sy);
}
void NightWarp_BlockScaleUV(const DenseMat* src, u8* dst, i32 dstStep, u8*, f32 x0, f32 y0, f32 sx, f32 sy) {
  BlockStepped<2>(src, dst, dstStep, x0, y0, sx, sy);
}

void NightWarp_SampleRowU8(const NightWarpPlaneCtx* ctx, const DenseMat* src, u8* dst, i32 n, i32 X, i32 Y, i32 dX,
                           i32 dY) {
  SampleRow<1>(ctx, src, dst, n, X, Y, dX, dY);
}
void NightWarp_SampleRowUV(const NightWarpPlaneCtx* ctx, const DenseMat* src, u8* dst, i32 n, i32 X, i32 Y, i32 dX,
                           i32 dY) {
  SampleRow<2>(ctx, src, dst, n, X, Y, dX, dY);
}

// Returns 1 once the block is written and 0, with dst untouched, when the caller has to walk the
// rows. The cross terms T[1] and T[3] only place the block's corner; inside the block they are
// dropped, so T[3] = 0.01 leaves the last column 0.15 row off.
i32 NightWarp_TryBlockAffine(const NightWarpPlaneCtx* ctx, const DenseMat* src, u8* dst, i32 bx, i32 by, i32 W, i32 H,
                             const f32* T, i32, i32 dstStep, u8* scratch) {
  const f32 fx = static_cast<f32>(bx), fy = static_cast<f32>(by);
  const f32 x0 = T[0] * fx + T[1] * fy + T[2], y0 = T[3] * fx + T[4] * fy + T[5];
  const f32 sx = T[0], sy = T[4];
  if (!Accept(x0, y0, sx, sy, W, H)) return 0;
  ctx->blockKernel(src, dst, dstStep, scratch, x0, y0, sx, sy);
  return 1;
}

i32 NightWarp_TryBlockProjective(const NightWarpPlaneCtx* ctx, const DenseMat* src, u8* dst, i32 bx, i32 by, i32 W,
                                 i32 H, const f32* T, i32, i32 dstStep, u8* scratch) {
  const f32 fx = static_cast<f32>(bx), fy = static_cast<f32>(by);
  // The divisor is taken at the block's corner and used for all of it. If it is 0, the positions
  // become infinite or NaN and Accept refuses the block.
  const f32 w = 1.0f / (T[6] * fx + T[7] * fy + T[8]);
  const f32 x0 = w * (T[0] * fx + T[1] * fy + T[2]), y0 = w * (T[3] * fx + T[4] * fy + T[5]);
  f32 sx = w * T[0], sy = w * T[4];
  // The copy kernel reads 16 unscaled samples each way, so the footprint must be tested with steps
  // of 1 as well.
  if (ctx->blockCopy) sx = sy = 1.0f;
  if (!Accept(x0, y0, sx, sy, W, H)) return 0;
  ctx->blockKernel(src, dst, dstStep, scratch, x0, y0, sx, sy);
  return 1;
}

void NightWarp_RowsAffine(const NightWarpPlaneCtx* ctx, const DenseMat* src, DenseMat* dst, i32 bx, i32 by, i32 bw,
                          i32 bh, const f32* T) {
  WalkRows(ctx, src, dst, bx, by, bw, bh, T);
}

void NightWarp_RowsProjective(const NightWarpPlaneCtx* ctx, const DenseMat* src, DenseMat* dst, i32 bx, i32 by,
                              i32 bw, i32 bh, const f32* T) {
  // The divisor of the block's top-left holds over the whole block.
  const f32 w = 1.0f / (T[6] * static_cast<f32>(bx) + T[7] * static_cast<f32>(by) + T[8]);
  const f32 m[6] = {T[0] * w, T[1] * w, T[2] * w, T[3] * w, T[4] * w, T[5] * w};
  WalkRows(ctx, src, dst, bx, by, bw, bh, m);
}

// One scale, a00, settles the kernel for a whole plane: within 0.01 of 1 it is copy, if allowed,
// or shift; above 1.5 reduce, otherwise scale. Any kind other than 1 is treated as projective, so
// callers check it first.
void NightWarp_InitPlaneCtx(NightWarpPlaneCtx* ctx, i32 channels, f32 a00, i32 kind, i64 allowBlockCopy) {
  const f32 D = std::fabs(a00 - 1.0f);
  const bool small = static_cast<f64>(D) < 0.01;
  const bool two = channels == 2;
  ctx->channels = two ? 2 : 1;
  ctx->a00 = a00;
  ctx->isAffine = kind == 1;
  ctx->blockCopy = allowBlockCopy == 1 && small;
  // At nearly unit scale, pixels that map outside the source are not written, so dst must already
  // hold what should be seen there. At 1.005 the shift kernel still applies, but outside pixels
  // get the edge sample.
  ctx->keepOutside = D <= 0.001f;
  if (ctx->blockCopy)
    ctx->blockKernel = two ? NightWarp_BlockCopyUV : NightWarp_BlockCopyU8;
  else if (small)
    ctx->blockKernel = two ? NightWarp_BlockShiftUV : NightWarp_BlockShiftU8;
  else if (a00 > 1.5f)
    ctx->blockKernel = two ? NightWarp_BlockReduceUV : NightWarp_BlockReduceU8;
  else
    ctx->blockKernel = two ? NightWarp_BlockScaleUV : NightWarp_BlockScaleU8;
  ctx->blockTest = kind == 1 ? NightWarp_TryBlockAffine : NightWarp_TryBlockProjective;
  ctx->rowWalker = kind == 1 ? NightWarp_RowsAffine : NightWarp_RowsProjective;
  ctx->rowSampler = two ? NightWarp_SampleRowUV : NightWarp_SampleRowU8;
}

void NightWarp_BlockDriver(const NightWarpPlaneCtx* ctx, const DenseMat* src, DenseMat* dst, const f32* T) {
  DriveBlocks(ctx, src, dst, [T](i32, i32) { return T; });
}

void NightWarp_GridBlockDriver(const NightWarpPlaneCtx* ctx, const DenseMat* src, DenseMat* dst, const f32* grid,
                               i32 n, i32 offX, i32 offY, i32 gridW, i32 gridH, i32 cellFloats) {
  const i32 cw = (gridW + n - 1) / n, ch = (gridH + n - 1) / n;
  f32 local[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  DriveBlocks(ctx, src, dst, [&](i32 bx, i32 by) -> const f32* {
    // The block's corner picks the cell for the whole block. offX and offY count only here; the
    // cell's map itself is applied to positions within dst. With gridW = 1920 and n = 4 a cell is
    // 480 wide, so bx = 464 and offX = 32 give column 1.
    i32 col = cw > 0 ? TruncSat(static_cast<f32>(bx + offX) / static_cast<f32>(cw)) : 0;
    i32 row = ch > 0 ? TruncSat(static_cast<f32>(by + offY) / static_cast<f32>(ch)) : 0;
    col = col < 0 ? 0 : (col > n - 1 ? n - 1 : col);
    row = row < 0 ? 0 : (row > n - 1 ? n - 1 : row);
    const f32* cell = grid + static_cast<i64>(row * n + col) * cellFloats;
    for (i32 i = 0; i < cellFloats; ++i) local[i] = cell[i];
    return local;
  });
}

i32 NightWarp_Transform(const ImageFrame* src, ImageFrame* dst, const f32* T, i32 kind, i64 allowBlockCopy) {
  // Missing pointers or an unknown kind count as nothing to do: the result is VL_OK and dst stays
  // unchanged.
  if (!src || !dst || !T || (kind != 1 && kind != 2)) return VL_OK;
  f32 luma[9];
  // An affine map is read as six floats only, so T may be that short; the last row is filled in as
  // 0, 0, 1.
  for (i32 i = 0; i < 9; ++i) luma[i] = (kind == 1 && i >= 6) ? (i == 8 ? 1.0f : 0.0f) : T[i];
  f32 chroma[9];
  ChromaTransform(luma, kind, chroma);
  ForEachPlane(src, dst, [&](const DenseMat* s, DenseMat* d, i32 channels, bool isChroma) {
    NightWarpPlaneCtx ctx;
    NightWarp_InitPlaneCtx(&ctx, channels, T[0], kind, allowBlockCopy);
    NightWarp_BlockDriver(&ctx, s, d, isChroma ? chroma : luma);
  });
  return VL_OK;
}

// Changes the caller's grid: it comes back in chroma form, so it must be rebuilt before it serves
// another call. a00 is a separate argument because one kernel choice covers all cells, whatever
// their own scales.
i32 NightWarp_Grid(const ImageFrame* src, ImageFrame* dst, i32 n, f32* grid, i32 offX, i32 offY, i32 gridW, i32 gridH,
                   i32 kind, i64 allowBlockCopy, f32 a00) {
  if (!src || !dst || !grid || n < 1 || (kind != 1 && kind != 2)) return VL_OK;
  const i32 cellFloats = kind == 1 ? 6 : 9;
  bool chromaDone = false;
  ForEachPlane(src, dst, [&](const DenseMat* s, DenseMat* d, i32 channels, bool isChroma) {
    // The grid is converted once, at the first chroma plane. I420 brings two of them, and a second
    // pass would halve the shifts again; an earlier one would spoil the luma pass.
    if (isChroma && !chromaDone) {
      for (i32 c = 0; c < n * n; ++c) {
        f32* m = grid + static_cast<i64>(c) * cellFloats;
        m[2] *= 0.5f;
        m[5] *= 0.5f;
        if (kind == 2) m[6] *= 2.0f, m[7] *= 2.0f;
      }
      chromaDone = true;
    }
    NightWarpPlaneCtx ctx;
    NightWarp_InitPlaneCtx(&ctx, channels, a00, kind, allowBlockCopy);
    if (!isChroma)
      NightWarp_GridBlockDriver(&ctx, s, d, grid, n, offX, offY, gridW, gridH, cellFloats);
    else
      NightWarp_GridBlockDriver(&ctx, s, d, grid, n, static_cast<i32>(static_cast<f32>(offX) * 0.5f),
                                static_cast<i32>(static_cast<f32>(offY) * 0.5f), gridW >> 1, gridH >> 1, cellFloats);
  });
  if (!chromaDone) {
    // The grid leaves in chroma form whatever the format.
    for (i32 c = 0; c < n * n; ++c) {
      f32* m = grid + static_cast<i64>(c) * cellFloats;
      m[2] *= 0.5f;
      m[5] *= 0.5f;
      if (kind == 2) m[6] *= 2.0f, m[7] *= 2.0f;
    }
  }
  return VL_OK;
}

namespace {

// Axis table of the scale-and-shift path; the in-range count is the first
// index whose source position reaches the last sample.
i32 AxisTable(u32* out, i32 d, i32 s, f32 v0, f32 step) {
  f32 v = v0;
  i32 count = d;
  for (i32 i = 0; i < d; ++i) {
    i32 ix = TruncSat(v);
    i32 fx = Frac7(v, ix);
    // Positions between -1 and 0 truncate to index 0 with a negative weight, so they are set to
    // the first sample. Exact negative integers pass this test and are caught by the next one.
    if (v - static_cast<f32>(ix) < 0.0f) ix = 0, fx = 0;
    if (ix < 0) ix = 0;
    if (ix < s - 1) {
      // The weight sits in the upper 16 bits and the index in the lower 16, so a source side may
      // not exceed 65536 samples.
      out[i] = (static_cast<u32>(fx) << 16) | static_cast<u32>(ix);
    } else {
      // From the last sample on, the entry is index s - 2 with weight 128, which blends to exactly
      // the last sample. count still equal to d means that no such entry has been seen yet.
      out[i] = (128u << 16) | static_cast<u32>(s >= 2 ? s - 2 : 0);
      if (count == d) count = i;
    }
    v += step;
  }
  return count;
}

}  // namespace

i32 NightWarp_BuildResizeTables(NightWarpResizeTables* t, i32 dW, i32 dH, i32 sW, i32 sH, i32 channels, f32 a, f32 c,
                                f32 e, f32 f) {
  t->cols = static_cast<u32*>(MMemAlloc(0, sizeof(u32) * static_cast<size_t>(dW > 0 ? dW : 1)));
  t->rows = static_cast<u32*>(MMemAlloc(0, sizeof(u32) * static_cast<size_t>(dH > 0 ? dH : 1)));
  t->rowBuf = static_cast<u32*>(MMemAlloc(0, sizeof(u32) * 2 * static_cast<size_t>(dW > 0 ? dW : 1) * channels));
  if (!t->cols || !t->rows || !t->rowBuf) {
    NightWarp_FreeResizeTables(t);
    return VL_NO_MEMORY;
  }
  t->inRange = AxisTable(t->cols, dW, sW, c, a);
  // The row count is not needed: rows past the end are already encoded as the last source row in
  // full.
  AxisTable(t->rows, dH, sH, f, e);
  return VL_OK;
}

void NightWarp_FreeResizeTables(NightWarpResizeTables* t) {
  MMemFree(0, t->cols);
  MMemFree(0, t->rows);
  MMemFree(0, t->rowBuf);
  t->cols = t->rows = t->rowBuf = nullptr;
}

void NightWarp_ResizeRows(const NightWarpResizeTables* t, const DenseMat* src, DenseMat* dst, i32 channels) {
  const i32 dW = DenseMat_Cols(dst), dH = DenseMat_Rows(dst);
  const i32 sW = DenseMat_Cols(src), sH = DenseMat_Rows(src);
  const i32 C = channels;
  u32* buf[2] = {t->rowBuf, t->rowBuf + static_cast<size_t>(dW) * C};
  // Source row held in each buffer, with -1 for none, as no row has that index.
  i32 held[2] = {-1, -1};
  auto resample = [&](i32 sy, u32* out) {
    const u8* p = DenseMat_Row(src, sy);
    for (i32 i = 0; i < dW; ++i) {
      for (i32 ch = 0; ch < C; ++ch) {
        if (i < t->inRange) {
          const i32 ix = static_cast<i32>(t->cols[i] & 0xffff), fx = static_cast<i32>(t->cols[i] >> 16);
          const i32 a = p[ix * C + ch], b = p[(ix + 1) * C + ch];
          out[i * C + ch] = static_cast<u32>((a << 7) + (b - a) * fx);
        } else {
          out[i * C + ch] = static_cast<u32>(p[(sW - 1) * C + ch]) << 7;
        }
      }
    }
  };
  auto need = [&](i32 slot, i32 sy) {
    if (held[slot] == sy) return;
    const i32 other = slot ^ 1;
    if (held[other] == sy) {
      // Going down by one source row, the old lower line becomes the upper one: with rows 4 and 5
      // held and 5 and 6 wanted, only 6 is resampled. The swap exchanges pointers, so buf must be
      // read after the calls to need.
      std::swap(buf[0], buf[1]);
      std::swap(held[0], held[1]);
      if (held[slot] == sy) return;
    }
    resample(sy, buf[slot]);
    held[slot] = sy;
  };
  for (i32 j = 0; j < dH; ++j) {
    const i32 iy = static_cast<i32>(t->rows[j] & 0xffff), fy = static_cast<i32>(t->rows[j] >> 16);
    u8* out = DenseMat_Row(dst, j);
    const i32 sy = iy < sH ? iy : sH - 1;
    if (fy > 0 && iy < sH - 1) {
      need(0, sy);
      need(1, sy + 1);
      // Read as signed because the difference of the two lines can be negative.
      const i32* h1 = reinterpret_cast<const i32*>(buf[0]);
      const i32* h2 = reinterpret_cast<const i32*>(buf[1]);
      for (i32 i = 0; i < dW * C; ++i) out[i] = static_cast<u8>(((h2[i] - h1[i]) * fy + (h1[i] << 7) + 8192) >> 14);
    } else {
      // Without a vertical weight one line is enough. Adding 64 and shifting by 7 rounds just as
      // the blend above does with a weight of 0 or 128.
      need(0, sy);
      const u32* h1 = buf[0];
      for (i32 i = 0; i < dW * C; ++i) out[i] = static_cast<u8>((h1[i] + 64) >> 7);
    }
  }
}

// Uses only T[0], T[2], T[4] and T[5]; cross and projective terms are ignored. Tables are built
// and freed per plane because chroma has its own size and shifts.
i32 NightWarp_ScaleShift(const ImageFrame* src, ImageFrame* dst, const f32* T) {
  if (!src || !dst || !T) return VL_OK;
  i32 status = VL_OK;
  ForEachPlane(src, dst, [&](const DenseMat* s, DenseMat* d, i32 channels, bool isChroma) {
    // ForEachPlane cannot be stopped, so the planes after a failure are passed over here and the
    // first error is kept.
    if (status != VL_OK) return;
    const f32 c = isChroma ? T[2] * 0.5f : T[2], f = isChroma ? T[5] * 0.5f : T[5];
    NightWarpResizeTables t{};
    status = NightWarp_BuildResizeTables(&t, DenseMat_Cols(d), DenseMat_Rows(d), DenseMat_Cols(s), DenseMat_Rows(s),
                                         channels, T[0], c, T[4], f);
    if (status != VL_OK) return;
    NightWarp_ResizeRows(&t, s, d, channels);
    NightWarp_FreeResizeTables(&t);
  });
  return status;
}
